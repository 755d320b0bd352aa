#pragma once

#include <string>
#include <string_view>

namespace vantrel::text {

// Turns the backslash escapes of a resource's stored text into their characters: \n, \t, \r, \"
// and \\. One pass, left to right, each escape decoded once: "\\\\n" (an escaped backslash, then
// "n") gives a backslash and "n", not a backslash and a line feed. A backslash before any other
// character, or at the end, stays as it is.
std::string unescape_string(std::string_view text);

}  // namespace vantrel::text
