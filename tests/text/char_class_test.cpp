/*
 * Checks two character predicates over one table of code points, where everything numeric is
 * alphanumeric too but not the reverse.
 */
#include "text/char_class.hpp"

#include <gtest/gtest.h>

namespace vantrel::text {
namespace {

TEST(CharClass, LettersAndNumbersOfEveryScript) {
  struct Case {
    char32_t code_point;
    bool numeric;
    bool alphanumeric;
  };
  // Numeric goes beyond decimal digits: the fraction U+00BD and the superscript U+00B2 count. A
  // combining accent is neither, and 0x110000, just past the last code point, gives false for
  // both.
  const Case cases[] = {
      {U'7', true, true},        {U'a', false, true},         {U'Z', false, true},
      {U'-', false, false},      {U'_', false, false},        {U' ', false, false},
      {U'\u00E9', false, true},  {U'\u0661', true, true},     {U'\u2167', true, true},
      {U'\u00BD', true, true},   {U'\u00B2', true, true},     {U'\u4E2D', false, true},
      {U'\u02B0', false, true},  {U'\u0301', false, false},   {U'\u00A0', false, false},
      {U'\uFFFD', false, false}, {U'\U0001D7D8', true, true}, {char32_t{0x110000}, false, false},
  };
  for (const Case& c : cases) {
    // The cast is needed because C++20 deletes stream output of char32_t.
    EXPECT_EQ(is_numeric(c.code_point), c.numeric) << std::hex << static_cast<std::uint32_t>(c.code_point);
    EXPECT_EQ(is_alphanumeric(c.code_point), c.alphanumeric) << std::hex << static_cast<std::uint32_t>(c.code_point);
  }
}

}  // namespace
}  // namespace vantrel::text
