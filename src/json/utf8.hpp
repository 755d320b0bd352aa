#pragma once
// UTF-8 checks and encoding for the reader.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel::json {

// Whether `text` is well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// Appends the UTF-8 encoding of a code point (at most U+10FFFF, not a surrogate).
void append_utf8(std::string& out, std::uint32_t code_point);

// The byte length of the white-space character (in the Unicode sense: the ASCII blanks and
// controls \t to \r, and the wide spaces) at the start of `text`, or 0 when there is none.
std::size_t leading_white_space(std::string_view text);

// `text` without white space (Unicode sense) at either end.
std::string_view trim_white_space(std::string_view text);

}  // namespace vantrel::json
