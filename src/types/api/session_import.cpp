/*
 * Labels a refused conversation; a present id wins even when empty, otherwise index 3 gives "#3".
 */
#include "types/api/session_import.hpp"

#include <fmt/format.h>

namespace vantrel::types::api {

std::string import_error_label(const ImportError& error) {
  if (error.agent_session_id) return *error.agent_session_id;
  return fmt::format("#{}", error.index);
}

}  // namespace vantrel::types::api
