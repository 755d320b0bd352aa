#include "text/upper_first.hpp"

#include <gtest/gtest.h>

namespace vantrel::text {
namespace {

TEST(UpperFirst, FullMappingOfTheFirstCharacterOnly) {
  struct Case {
    std::string in;
    std::string out;
  };
  for (const Case& c :
       {Case{"error", "Error"}, Case{"Error", "Error"}, Case{"eRROR", "ERROR"}, Case{"", ""}, Case{"1st", "1st"},
        Case{"\u00dfig", "SSig"}, Case{"\uFB00x", "FFx"}, Case{"\u0149", "\u02BCN"},
        Case{"\u00e9t\u00e9", "\u00c9t\u00e9"}, Case{"\u03c9mega", "\u03a9mega"}, Case{"\xff rest", "\xff rest"}}) {
    EXPECT_EQ(upper_first(c.in), c.out) << c.in;
  }
}

TEST(UpperFirst, SpecialMappingsAreSeveralCharacters) {
  EXPECT_EQ(to_upper_full(U'\u00df'), U"SS");
  EXPECT_EQ(to_upper_full(U'\u1f80'), U"\u1f08\u0399");
  EXPECT_EQ(to_upper_full(U'a'), U"A");
  EXPECT_EQ(to_upper_full(U'\u4e2d'), U"\u4e2d");
}

}  // namespace
}  // namespace vantrel::text
