#pragma once
// Unicode character classes by general category.

#include <string>
#include <string_view>

namespace vantrel::text {

// A numeric character: the categories Nd, Nl and No (the ASCII digits, other scripts' digits,
// Roman numerals, fractions, superscripts…).
bool is_numeric(char32_t code_point);

// A letter (the categories Lu, Ll, Lt, Lm and Lo) or a numeric character.
bool is_alphanumeric(char32_t code_point);

// The text with every character that is not alphanumeric (white space, punctuation, symbols,
// "-" itself) replaced by one "-"; as many characters as the text. A byte that is not UTF-8
// counts as one character that is not alphanumeric.
std::string replace_non_alphanumeric(std::string_view text);

}  // namespace vantrel::text
