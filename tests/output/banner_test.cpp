/*
 * Checks the start banner as text, for the block and the thin drawing, with and without colour.
 * Each test renders it for one set of terminal options, splits it into lines and checks the line
 * count, the escapes and the width in terminal columns.
 */
#include "output/banner.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <utf8proc.h>

#include <sstream>
#include <vector>

namespace vantrel::output {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A final newline adds no extra entry, while a leading one gives an empty first entry.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Counts terminal columns, not bytes: "█" takes three bytes but one column. Invalid UTF-8 gives
// npos, which fails any width comparison.
std::size_t columns(const std::string& line) {
  std::size_t width = 0;
  auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(line.data());
  utf8proc_ssize_t remaining = static_cast<utf8proc_ssize_t>(line.size());
  while (remaining > 0) {
    utf8proc_int32_t code_point = 0;
    utf8proc_ssize_t used = utf8proc_iterate(bytes, remaining, &code_point);
    if (used <= 0) return std::string::npos;
    width += static_cast<std::size_t>(utf8proc_charwidth(code_point));
    bytes += used;
    remaining -= used;
  }
  return width;
}

std::size_t widest(const std::vector<std::string>& lines) {
  std::size_t most = 0;
  for (const auto& line : lines) most = std::max(most, columns(line));
  return most;
}

// 48 spaces and six characters make 54 columns, so the version ends flush with the block drawing.
const std::string kVersionLine = std::string(48, ' ') + "v0.2.3";

TEST(Banner, BlockDrawingWithoutColours) {
  auto lines = lines_of(banner_text({.colors = false}));
  ASSERT_EQ(lines.size(), 8u);  // empty line, six rows, version
  EXPECT_EQ(lines.front(), "");
  EXPECT_EQ(lines.back(), kVersionLine);
  // Removed so that the width measured next is that of the drawing alone.
  lines.pop_back();
  EXPECT_EQ(widest(lines), 54u);
  for (std::size_t i = 1; i < 6; ++i) EXPECT_THAT(lines[i], HasSubstr("█")) << i;
  EXPECT_THAT(lines[6], HasSubstr("╚═"));
}

TEST(Banner, BlockDrawingInCyanWithDimmedVersion) {
  auto lines = lines_of(banner_text({.colors = true, .escapes = true}));
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines.front(), "");
  for (std::size_t i = 1; i < 7; ++i) {
    // Every row opens and resets its own colour, so none runs over a line break.
    EXPECT_TRUE(lines[i].starts_with("\x1b[36m") && lines[i].ends_with("\x1b[0m")) << lines[i];
  }
  EXPECT_EQ(lines.back(), "\x1b[2m" + kVersionLine + "\x1b[0m");
}

TEST(Banner, ThinDrawingUnderPlainStaysUncolouredButTheVersionIsDimmed) {
  auto lines = lines_of(banner_text({.colors = true, .plain = true, .escapes = true}));
  ASSERT_EQ(lines.size(), 7u);  // empty line, five rows, version
  EXPECT_EQ(lines.front(), "");
  for (std::size_t i = 1; i < 6; ++i) {
    EXPECT_THAT(lines[i], Not(HasSubstr("\x1b"))) << i;
    EXPECT_THAT(lines[i], Not(HasSubstr("█"))) << i;
  }
  EXPECT_EQ(lines.back(), "\x1b[2m" + kVersionLine + "\x1b[0m");
  // The version line is 54 columns wide and would break the limit of 40.
  lines.pop_back();
  EXPECT_LE(widest(lines), 40u);
}

TEST(Banner, ThinDrawingOnADumbTerminalEvenWithoutColours) {
  auto lines = lines_of(banner_text({.colors = false, .dumb_terminal = true}));
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines.back(), kVersionLine);
  // Columns equal bytes only when each character is a single byte; one "█" would count 1 against
  // 3.
  for (const auto& line : lines) EXPECT_EQ(columns(line), line.size()) << "ASCII only: " << line;
}

}  // namespace
}  // namespace vantrel::output
