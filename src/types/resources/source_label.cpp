/*
 * Picks the label from the trimmed origin if that is one of three known words, and otherwise from
 * the trimmed artifact type.
 */
#include "types/resources/source_label.hpp"

#include <algorithm>

#include "text/white_space.hpp"

namespace vantrel::types::resources {
namespace {

using text::trim_white_space;

std::optional<std::string> label_of_origin(std::string_view origin) {
  if (origin == "slack") return "Slack";
  if (origin == "email") return "email";
  if (origin == "session") return "a past session";
  return std::nullopt;
}

std::string label_of_type(std::string_view type) {
  if (type == "prd") return "a PRD";
  if (type == "session") return "a past session";
  if (type == "email_inbound" || type == "email_outbound") return "email";
  if (type == "slack_inbound" || type == "slack_outbound") return "Slack";
  // A type with no fixed label keeps its own words: "meeting_notes" becomes "a meeting notes".
  std::string spaced(type);
  std::replace(spaced.begin(), spaced.end(), '_', ' ');
  return "a " + spaced;
}

}  // namespace

std::optional<std::string> artifact_source_label(std::optional<std::string_view> origin,
                                                 std::optional<std::string_view> artifact_type) {
  // An unknown origin falls through instead of ending the search, so "web" with type "prd" still
  // gives "a PRD".
  if (origin) {
    if (auto label = label_of_origin(trim_white_space(*origin))) return label;
  }
  if (!artifact_type) return std::nullopt;
  std::string_view type = trim_white_space(*artifact_type);
  // Without this check a blank type would yield a bare "a ".
  if (type.empty()) return std::nullopt;
  return label_of_type(type);
}

}  // namespace vantrel::types::resources
