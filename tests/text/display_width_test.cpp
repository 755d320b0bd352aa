#include "text/display_width.hpp"

#include <gtest/gtest.h>

namespace vantrel::text {
namespace {

TEST(DisplayWidth, ColumnsOfTexts) {
  struct Case {
    std::string_view text;
    std::size_t width;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"世界", 4},              // wide
      {"e\u0301", 1},           // a combining accent takes no column
      {"\xF0\x9F\x98\x80", 2},  // an emoji
      {"\x1b[31m", 4},          // ESC takes none; "[31m" is text
      {"a\tb\x7f", 2},          // controls take none
      {"\xff\xfe", 2},          // invalid bytes: one U+FFFD each
      {"\xE4\xB8", 2},          // a cut character: one U+FFFD per byte, as a buffer draws it
      {"\u00ad", 1},            // soft hyphen, shown by terminals
  };
  for (const Case& c : cases) EXPECT_EQ(display_width(c.text), c.width) << c.text;
}

TEST(DisplayWidth, CharacterWidths) {
  EXPECT_EQ(char_width(U'a'), 1);
  EXPECT_EQ(char_width(U'\u4e16'), 2);
  EXPECT_EQ(char_width(U'\u0301'), 0);
  EXPECT_EQ(char_width(U'\u0085'), 0);  // a C1 control
  EXPECT_EQ(char_width(0x110000), 1);
}

}  // namespace
}  // namespace vantrel::text
