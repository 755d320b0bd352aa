#include "config/environment.hpp"

#include <gtest/gtest.h>

#include <map>

namespace vantrel::config {
namespace {

TEST(IsValidUtf8, AcceptsUtf8AndRejectsBrokenSequences) {
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8("plain ✓ ünïcode"));
  EXPECT_FALSE(is_valid_utf8("\xff"));
  EXPECT_FALSE(is_valid_utf8("trunc\xe2\x9c"));
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // an encoded surrogate
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));      // an overlong "/"
}

TEST(IsBlank, UsesUnicodeWhiteSpace) {
  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank(" \t\r\n\v\f\u0085\u00a0\u2003\u2029"));
  EXPECT_FALSE(is_blank(" x "));
  EXPECT_FALSE(is_blank("\u200b"));  // zero width space is not white space
}

TEST(EnvText, TreatsInvalidUtf8AsAbsent) {
  std::map<std::string, std::string, std::less<>> vars{{"GOOD", "ok"}, {"BAD", "\xff"}};
  EnvLookup env = [&](std::string_view name) -> std::optional<std::string> {
    auto found = vars.find(name);
    if (found == vars.end()) return std::nullopt;
    return found->second;
  };
  EXPECT_EQ(env_text("GOOD", env), "ok");
  EXPECT_EQ(env_text("BAD", env), std::nullopt);
  EXPECT_EQ(env_text("MISSING", env), std::nullopt);
}

}  // namespace
}  // namespace vantrel::config
