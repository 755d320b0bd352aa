#include "text/white_space.hpp"

#include <gtest/gtest.h>
#include <utf8proc.h>

namespace vantrel::text {
namespace {

// The White_Space property is the space, line and paragraph separators plus the controls tab
// to carriage return and next line.
bool has_white_space_property(utf8proc_int32_t code_point) {
  if ((code_point >= 0x09 && code_point <= 0x0D) || code_point == 0x85) return true;
  auto category = utf8proc_category(code_point);
  return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL || category == UTF8PROC_CATEGORY_ZP;
}

TEST(WhiteSpace, IsExactlyTheWhiteSpaceProperty) {
  for (utf8proc_int32_t code_point = 0; code_point <= 0x10FFFF; ++code_point) {
    ASSERT_EQ(is_white_space(static_cast<char32_t>(code_point)), has_white_space_property(code_point)) << code_point;
  }
}

TEST(WhiteSpace, TrimsBothEnds) {
  struct Case {
    std::string_view text;
    std::string_view trimmed;
  };
  const Case cases[] = {
      {" \t\n x y \r\n", "x y"},
      {" \t\u00A0text here\u3000\n", "text here"},
      {"\xC2\xA0\xE3\x80\x80name\xE2\x80\xA8", "name"},
      {"   ", ""},
      {"\u2003", ""},
      {"", ""},
      {"\u00E9", "\u00E9"},
      {"\u200Bx\u200B", "\u200Bx\u200B"},  // zero width space is not white space
      {"\xE2\u3000", "\xE2"},              // a broken byte stays, the space after it goes
      {"\x80\x80 ", "\x80\x80"},
      {"\xA0 x", "\xA0 x"},  // the no-break space's second byte alone
  };
  for (const Case& c : cases) EXPECT_EQ(trim_white_space(c.text), c.trimmed) << c.text;
  EXPECT_EQ(leading_white_space("\u3000x"), 3u);
  EXPECT_EQ(leading_white_space("x "), 0u);
}

TEST(WhiteSpace, BlankMeansOnlyWhiteSpace) {
  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank(" \t\r\n\v\f\u0085\u00a0\u2003\u2029"));
  EXPECT_FALSE(is_blank(" x "));
  EXPECT_FALSE(is_blank("\u200b"));
}

TEST(WhiteSpace, AsciiTrimKeepsOtherSpaces) {
  EXPECT_EQ(trim_ascii_white_space(" \t\v\f\r\nkey line \n"), "key line");
  EXPECT_EQ(trim_ascii_white_space("\u00A0x\u00A0"), "\u00A0x\u00A0");
  EXPECT_EQ(trim_ascii_white_space(" \n "), "");
  EXPECT_EQ(trim_ascii_white_space(""), "");
}

}  // namespace
}  // namespace vantrel::text
