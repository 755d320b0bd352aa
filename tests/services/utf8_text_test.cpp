#include "services/utf8_text.hpp"

#include <gtest/gtest.h>

namespace vantrel::services {
namespace {

TEST(Utf8Text, ValidatesAndReplacesInvalidSequences) {
  EXPECT_TRUE(is_valid_utf8("plain ascii"));
  EXPECT_TRUE(is_valid_utf8("caf\xC3\xA9 \xF0\x9F\x98\x80"));
  for (const char* bad : {"\xFF", "\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82"}) {
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
  }
  EXPECT_EQ(decode_utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  // A truncated three-byte sequence is one replacement, not two.
  EXPECT_EQ(decode_utf8_lossy("a\xE2\x82" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(decode_utf8_lossy("caf\xC3\xA9"), "caf\xC3\xA9");
}

TEST(Utf8Text, TrimsUnicodeWhiteSpaceAndLowerCases) {
  EXPECT_EQ(trim_unicode_whitespace(" \t\n x y \r\n"), "x y");
  EXPECT_EQ(trim_unicode_whitespace("\xC2\xA0\xE3\x80\x80name\xE2\x80\xA8"), "name");
  EXPECT_EQ(trim_unicode_whitespace("   "), "");
  EXPECT_EQ(to_lower_unicode("Host/\xC3\x89QUIPE/Repo.GIT"), "host/\xC3\xA9quipe/repo.git");
}

}  // namespace
}  // namespace vantrel::services
