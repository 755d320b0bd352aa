/*
 * Checks UTF-8 validation, lower-casing and trimming on multi-byte and malformed text.
 */
#include "lsp/index/utf8.hpp"

#include <gtest/gtest.h>

namespace vantrel::lsp {
namespace {

TEST(Utf8, Validity) {
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8("plain ü € 𝄞"));
  // In order: an impossible byte, a lone lead byte, two overlong forms, a surrogate, a value above
  // U+10FFFF and a sequence cut short.
  for (const char* bad : {"\xFF", "\xC3", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80",
                          "\xF4\x90\x80\x80", "a\xE2\x82"}) {
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
  }
}

TEST(Utf8, FullLowerCase) {
  EXPECT_EQ(to_lower_full("ParseHTML"), "parsehtml");
  EXPECT_EQ(to_lower_full("ÄÖÜ Straße"), "äöü straße");
  EXPECT_EQ(to_lower_full("\xC4\xB0"), "i\xCC\x87");  // U+0130 becomes two code points
  EXPECT_EQ(to_lower_full("ΟΔΟΣ ΣΑ"), "οδος σα");   // final sigma only at a word's end
  // An invalid byte passes through unchanged.
  EXPECT_EQ(to_lower_full("A\xFF"), "a\xFF");
}

TEST(Utf8, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(trim_white_space(" \t\u00A0text here\u3000\n"), "text here");
  EXPECT_EQ(trim_white_space("\u2003"), "");
  EXPECT_EQ(trim_white_space("é"), "é");
}

}  // namespace
}  // namespace vantrel::lsp
