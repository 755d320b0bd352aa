#include "services/project/git_status_parse.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantrel::services {
namespace {

TEST(CountPorcelainStatus, CountsIndexAndWorkTreeColumns) {
  struct Case {
    std::string output;
    PorcelainCounts expected;
  };
  const std::vector<Case> cases = {
      {"", {0, 0, false}},
      {"MM both\n", {1, 1, true}},
      {"M  staged\n M changed\nA  added\n D deleted\n", {2, 2, true}},
      {"?? new\n?? other\n", {0, 0, true}},
      {"R  old -> new\r\n M file\r\n", {1, 1, true}},
      {"M\n \n", {0, 0, false}},  // lines shorter than two bytes are ignored
      {"M staged-no-newline", {1, 0, true}},
      {"!! ignored\n", {1, 1, true}},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(count_porcelain_status(row.output), row.expected) << row.output;
  }
}

TEST(ParseLeftRightCounts, ReadsBehindThenAhead) {
  EXPECT_EQ(parse_left_right_counts("3\t5"), (AheadBehind{5, 3}));
  EXPECT_EQ(parse_left_right_counts("0\t0"), (AheadBehind{0, 0}));
  EXPECT_EQ(parse_left_right_counts("x\t2"), (AheadBehind{2, std::nullopt}));
  EXPECT_EQ(parse_left_right_counts("1\t2\t3"), AheadBehind{});
  EXPECT_EQ(parse_left_right_counts("12"), AheadBehind{});
  EXPECT_EQ(parse_left_right_counts(""), AheadBehind{});
}

TEST(ParseGitCount, AcceptsOnlyPlainUnsigned32BitNumbers) {
  EXPECT_EQ(parse_git_count("0"), 0u);
  EXPECT_EQ(parse_git_count("+7"), 7u);
  EXPECT_EQ(parse_git_count("4294967295"), 4294967295u);
  for (const char* bad : {"", "+", "-1", "-0", "4294967296", " 1", "1 ", "1a", "++1", "0x1"}) {
    EXPECT_EQ(parse_git_count(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace vantrel::services
