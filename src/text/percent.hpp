#pragma once

#include <string>
#include <string_view>

namespace vantrel::text {

// The text with its "%XX" escapes decoded; a "%" not followed by two hexadecimal digits stays
// as written. With `plus_is_space` (form encoding) a "+" decodes to a space as well.
std::string percent_decode(std::string_view text, bool plus_is_space = false);

}  // namespace vantrel::text
