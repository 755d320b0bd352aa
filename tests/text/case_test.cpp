#include "text/case.hpp"

#include <gtest/gtest.h>

namespace vantrel::text {
namespace {

TEST(Case, FullLowerCase) {
  EXPECT_EQ(to_lower("ParseHTML"), "parsehtml");
  EXPECT_EQ(to_lower("ÄÖÜ Straße"), "äöü straße");
  EXPECT_EQ(to_lower("\xC4\xB0"), "i\xCC\x87");   // U+0130 becomes two code points
  EXPECT_EQ(to_lower("ΟΔΟΣ ΣΑ"), "οδος σα");      // final sigma only at a word's end
  EXPECT_EQ(to_lower("Σ"), "σ");                  // no cased letter before it
  EXPECT_EQ(to_lower("ΑΣ'."), "ας'.");            // case-ignorable characters are skipped
  EXPECT_EQ(to_lower("ΟΔΟΣ.ΚΑΙ"), "οδοσ.και");    // "." sits inside a word
  EXPECT_EQ(to_lower("ΑΣ\u2024Β"), "ασ\u2024β");  // and U+2024, one dot leader
  EXPECT_EQ(to_lower("ΑΣ Β"), "ας β");
  EXPECT_EQ(to_lower("ßΣ"), "ßς");  // ß is cased although it has no simple upper case
  EXPECT_EQ(to_lower("ÀÉÎ Straße"), "àéî straße");
  EXPECT_EQ(to_lower("A\xFF"), "a\xFF");
}

TEST(Case, SimpleLowerCaseMapsOneToOne) {
  EXPECT_EQ(to_lower_simple("Host/\xC3\x89QUIPE/Repo.GIT"), "host/\xC3\xA9quipe/repo.git");
  EXPECT_EQ(to_lower_simple("\xC4\xB0"), "i");
  EXPECT_EQ(to_lower_simple("ΟΔΟΣ"), "οδοσ");
}

TEST(Case, AsciiOnly) {
  EXPECT_EQ(to_ascii_lower("XTerm-256COLOR \xC3\x89"), "xterm-256color \xC3\x89");
  EXPECT_TRUE(equals_ignoring_ascii_case("Content-Type", "content-TYPE"));
  EXPECT_TRUE(equals_ignoring_ascii_case("", ""));
  EXPECT_FALSE(equals_ignoring_ascii_case("http", "https"));
  EXPECT_FALSE(equals_ignoring_ascii_case("\xC3\x89", "\xC3\xA9"));  // only ASCII letters fold
  EXPECT_FALSE(equals_ignoring_ascii_case("[", "{"));
  EXPECT_TRUE(starts_with_ignoring_ascii_case("HTTPS://host", "https://"));
  EXPECT_FALSE(starts_with_ignoring_ascii_case("http", "https"));
  EXPECT_TRUE(ends_with_ignoring_ascii_case("vnd.api+JSON", "+json"));
  EXPECT_FALSE(ends_with_ignoring_ascii_case("json", "+json"));
}

}  // namespace
}  // namespace vantrel::text
