#include "cli/suggestion.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantrel::cli {
namespace {

TEST(Suggestion, EditDistanceCountsInsertionsDeletionsChangesAndSwaps) {
  EXPECT_EQ(edit_distance("org", "org"), 0u);
  EXPECT_EQ(edit_distance("orgg", "org"), 1u);
  EXPECT_EQ(edit_distance("sesions", "sessions"), 1u);
  EXPECT_EQ(edit_distance("lsit", "list"), 1u);  // a swap of neighbours is one edit
  EXPECT_EQ(edit_distance("", "mcp"), 3u);
  EXPECT_EQ(edit_distance("blueprint", "bleuprnit"), 2u);
}

TEST(Suggestion, TheNearestNameWithinTwoEditsFirstOfEquals) {
  const std::vector<std::string> names = {"code", "sidecar", "auth", "org", "sessions", "mcp", "lsp"};
  EXPECT_EQ(nearest_name("orgg", names), "org");
  EXPECT_EQ(nearest_name("sesion", names), "sessions");
  EXPECT_EQ(nearest_name("mc", names), "mcp");
  EXPECT_EQ(nearest_name("lp", names), "lsp");
  EXPECT_EQ(nearest_name("p", names), "mcp");  // "mcp" and "lsp" are both two edits away: the first wins
  EXPECT_EQ(nearest_name("frobnicate", names), std::nullopt);
  EXPECT_EQ(nearest_name("org", names), std::nullopt);  // nothing to suggest for a name that exists
  EXPECT_EQ(nearest_name(std::string(100000, 'x'), names), std::nullopt);
}

}  // namespace
}  // namespace vantrel::cli
