/*
 * Renders lists and optional values for log lines, passing each text through debug_quoted with its
 * default NUL form.
 */
#include "text/debug_text.hpp"

#include <fmt/format.h>

#include "text/debug_quote.hpp"

namespace vantrel::text {

std::string debug_string_list(std::span<const std::string> texts) {
  std::string list = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) list += ", ";
    list += debug_quoted(texts[i]);
  }
  // An empty list gives "[]".
  return list + "]";
}

std::string debug_optional(const std::optional<std::uint32_t>& value) {
  return value ? fmt::format("Some({})", *value) : std::string("None");
}

std::string debug_optional(const std::optional<std::string>& value) {
  // The quotes keep a present text "None", written Some("None"), distinct from an absent value.
  return value ? fmt::format("Some({})", debug_quoted(*value)) : std::string("None");
}

}  // namespace vantrel::text
