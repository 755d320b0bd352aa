/*
 * Joins a session file's version and status into one line; a present but empty value stays empty.
 */
#include "types/api/session_file.hpp"

#include <fmt/format.h>

namespace vantrel::types::api {

std::string session_file_state_text(const SessionFile& file) {
  return fmt::format("version={} status={}", file.version.value_or("?"), file.status.value_or("?"));
}

}  // namespace vantrel::types::api
