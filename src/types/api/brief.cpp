/*
 * Offers a brief's prompt as a view into the brief, which must outlive it.
 */
#include "types/api/brief.hpp"

namespace vantrel::types::api {

std::optional<std::string_view> brief_prompt(const Brief& brief) {
  if (!brief.version || brief.version->content.empty()) return std::nullopt;
  return brief.version->content;
}

}  // namespace vantrel::types::api
