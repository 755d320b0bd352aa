#pragma once
// Values in debug-log lines, in the notation the log has always used: lists of quoted texts in
// brackets, optional values as Some(…) or None (texts are quoted by text/debug_quote.hpp).

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace vantrel::text {

// ["a", "b"]: each text quoted by debug_quoted.
std::string debug_string_list(std::span<const std::string> texts);

// Some(5) or None.
std::string debug_optional(const std::optional<std::uint32_t>& value);
// Some("…") with the text quoted by debug_quoted, or None.
std::string debug_optional(const std::optional<std::string>& value);

}  // namespace vantrel::text
