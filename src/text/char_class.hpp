#pragma once
// Unicode character classes by general category.

namespace vantrel::text {

// A numeric character: the categories Nd, Nl and No (the ASCII digits, other scripts' digits,
// Roman numerals, fractions, superscripts…).
bool is_numeric(char32_t code_point);

// A letter (the categories Lu, Ll, Lt, Lm and Lo) or a numeric character.
bool is_alphanumeric(char32_t code_point);

}  // namespace vantrel::text
