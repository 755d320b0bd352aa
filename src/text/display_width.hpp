#pragma once
// Terminal display widths: how many columns a character or a text takes on a terminal.

#include <cstddef>
#include <string_view>

namespace vantrel::text {

// 0 for combining marks, format and control characters; 2 for wide and full-width characters
// (East Asian wide, most emoji); 1 otherwise. An invalid byte reads as U+FFFD, width 1.
int char_width(char32_t code_point);

// The sum of the widths of a UTF-8 text's characters.
std::size_t display_width(std::string_view text);

}  // namespace vantrel::text
