// Compact token counts and model families.

#include "tui/format/display_format.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace vantrel::tui::format {
namespace {

// Each row pins one boundary of the compact form: counts below 1'000 print as they are, larger
// ones keep at most one decimal, and a zero decimal is dropped, so 1'049 gives "1K" and 1'050
// gives "1.1K".
TEST(DisplayFormat, TokenCountsAtTheThresholdsAndRounding) {
  struct Case {
    std::uint64_t count;
    std::string text;
  };
  // The unit is picked from the raw count before rounding, so 999'999 stays in thousands and reads
  // "1000K", not "1M".
  const std::vector<Case> cases = {
      {0, "0"},
      {999, "999"},
      {1'000, "1K"},
      {1'049, "1K"},
      {1'050, "1.1K"},
      {1'500, "1.5K"},
      {12'345, "12.3K"},
      {99'950, "100K"},
      {100'000, "100K"},
      {999'999, "1000K"},
      {1'000'000, "1M"},
      {1'049'999, "1M"},
      {1'500'000, "1.5M"},
      {2'500'000, "2.5M"},
      {10'000'000, "10M"},
      {10'000'000'000, "10000M"},
      {std::numeric_limits<std::uint64_t>::max(), "18446744073709.6M"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_token_count(c.count), c.text) << c.count;
}

TEST(DisplayFormat, ModelFamilies) {
  struct Case {
    std::string identifier;
    std::string family;
  };
  // A name with no known family comes back with its case intact, without its path prefix;
  // "models/" leaves nothing after the slash and gives "".
  const std::vector<Case> cases = {
      {"models/claude-opus-4", "opus"},
      {"CLAUDE-OPUS-4", "opus"},
      {"vendor/claude-sonnet-4-5", "sonnet"},
      {"claude-3-5-haiku-20241022", "haiku"},
      {"x/Unknown-Model", "Unknown-Model"},
      {"vendor/Model-X", "Model-X"},
      {"sonnet-over-opus", "opus"},         // opus is checked first
      {"haiku-and-sonnet", "haiku"},        // then haiku
      {"opus/plain-model", "plain-model"},  // only the part after the last "/" counts
      {"models/", ""},
      {"", ""},
      {"claude-\xC3\x96PUS", "claude-\xC3\x96PUS"},  // only ASCII letters are folded
  };
  // EXPECT_EQ lets the remaining rows run after a mismatch, and the streamed identifier tells
  // which row failed.
  for (const Case& c : cases) EXPECT_EQ(model_family(c.identifier), c.family) << c.identifier;
}

}  // namespace
}  // namespace vantrel::tui::format
