#pragma once
// Unicode white space: the White_Space property (ASCII space, tab, line feed, vertical tab,
// form feed, carriage return, next line, no-break space, the other space separators and the
// line and paragraph separators). Invalid UTF-8 bytes never count as white space.

#include <cstddef>
#include <string_view>

namespace vantrel::text {

bool is_white_space(char32_t code_point);

// The byte length of the white-space character at the start of `text`, or 0 when there is none.
std::size_t leading_white_space(std::string_view text);

// `text` without white space at either end.
std::string_view trim_white_space(std::string_view text);

// True when the text holds nothing but white space (or nothing at all).
bool is_blank(std::string_view text);

// `text` without the ASCII white space (space, tab, line feed, vertical tab, form feed, carriage
// return) at either end; for texts whose format knows no other spaces.
std::string_view trim_ascii_white_space(std::string_view text);

}  // namespace vantrel::text
