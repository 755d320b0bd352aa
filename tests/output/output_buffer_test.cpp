/*
 * Tests a buffer that collects formatted rows and writes them to a stream in one go. The adders
 * return the buffer, so calls are chained, and the buffer's level decides at that moment which
 * rows are kept. flush() empties the buffer only when the write succeeds. The fixture turns
 * escapes off so rows compare as plain text, while the colour tests force them on.
 */
#include "output/output_buffer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/scoped_env.hpp"

namespace vantrel::output {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using vantrel::testing::ScopedEnv;

// Without escapes, so lines can be compared as text: NO_COLOR (even empty) turns escapes off
// on a terminal or not.
class OutputBufferTest : public ::testing::Test {
 protected:
  // CLICOLOR_FORCE wins over NO_COLOR for escapes, so a value from the caller's shell has to be
  // cleared too.
  ScopedEnv no_force_{"CLICOLOR_FORCE", std::nullopt};
  ScopedEnv no_color_{"NO_COLOR", ""};
};

TEST_F(OutputBufferTest, LevelZeroKeepsOnlyTheUnconditionalRows) {
  OutputBuffer screen{.level = 0};
  screen.title()
      .blank()
      .line("line")
      .line(1, "line 1")
      .field("Org", "acme")
      .item("item")
      .warning("warning")
      .detail(1, "detail")
      .check("auth", "ok")
      .check_with_detail("org", RowKind::Info, "acme");
  // The title, the blank line and both kinds of check have no minimum level. A line, field, item
  // or warning is dropped at level 0 even when no level is given.
  EXPECT_THAT(screen.lines, ElementsAre("  vantrel v0.2.3", "", "      auth  ok", "       org  acme"));
}

TEST_F(OutputBufferTest, MinimumLevelsAgainstTheBufferLevel) {
  OutputBuffer screen{.level = 1};
  screen.line(2, "verbose").line(1, "normal").detail(2, "verbose detail").detail(1, "detail");
  EXPECT_THAT(screen.lines, ElementsAre("normal", "            detail"));
  // The level is looked at when a row is added. Raising it lets later rows in but doesn't bring
  // back the "verbose" that was dropped above.
  screen.level = 2;
  screen.line(2, "verbose");
  EXPECT_EQ(screen.lines.back(), "verbose");
}

TEST_F(OutputBufferTest, IndentAppliesToLineFieldItemWarningButNotDetailOrChecks) {
  // One step of indent is two spaces, so 2 gives the line four. Field, item and warning have two
  // of their own on top, which makes six. The detail stays at twelve and the check keeps its own
  // padding.
  OutputBuffer screen{.indent = 2, .level = 1};
  screen.line("text").field("Org", "acme").item("synced").warning("stale").detail(1, "d").check("auth", "ok");
  EXPECT_THAT(screen.lines, ElementsAre("    text", "      Org: acme", "      ✓ synced", "      ⚠ stale",
                                        "            d", "      auth  ok"));
}

TEST_F(OutputBufferTest, CheckPadsLabelsToTenBytes) {
  OutputBuffer screen{.level = 1};
  // Labels are right-aligned: "debug" gets five spaces in front. One of eleven bytes is kept whole
  // and pushes its value along. The width is in bytes and not in characters, so "é" gets eight
  // spaces instead of nine.
  screen.check("debug", "v").check("0123456789", "v").check("01234567890", "v").check("é", "v");
  EXPECT_THAT(screen.lines,
              ElementsAre("     debug  v", "0123456789  v", "01234567890  v", "        é  v"));  // é is two bytes
}

TEST_F(OutputBufferTest, CheckWithDetailEndsAfterTheValueOrTheDetail) {
  OutputBuffer screen{.level = 1};
  screen.check_with_detail("auth", RowKind::Success, "signed in")
      .check_with_detail("auth", RowKind::Error, "expired", "x");
  // Without a detail the row ends at the value, with no trailing spaces.
  EXPECT_THAT(screen.lines, ElementsAre("      auth  signed in", "      auth  expired  x"));
}

TEST_F(OutputBufferTest, FlushWritesEveryLineAndEmptiesTheBuffer) {
  OutputBuffer screen{.level = 1};
  screen.blank().line("one").line("two");
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  // flush() returns an error code, which is false when there was no error.
  EXPECT_FALSE(screen.flush(out));
  EXPECT_THAT(screen.lines, IsEmpty());

  std::rewind(out);
  char text[64] = {};
  std::size_t length = std::fread(text, 1, sizeof text - 1, out);
  EXPECT_EQ(std::string(text, length), "\none\ntwo\n");
  std::fclose(out);
}

TEST_F(OutputBufferTest, FlushOfAnEmptyBufferSucceeds) {
  OutputBuffer screen;
  std::FILE* out = std::tmpfile();
  EXPECT_FALSE(screen.flush(out));
  // Position 0 means that not even a newline was written.
  EXPECT_EQ(std::ftell(out), 0);
  std::fclose(out);
}

TEST_F(OutputBufferTest, FailedFlushReportsTheErrorAndKeepsTheLines) {
  // This device opens normally but refuses written data as if the disk were full. stdio may hold a
  // short line in its own buffer, so flush() can report this error only by pushing the stream out
  // as well.
  std::FILE* full = std::fopen("/dev/full", "w");
  if (full == nullptr) GTEST_SKIP() << "/dev/full is not available";
  OutputBuffer screen{.level = 1};
  screen.line("kept");
  std::error_code error = screen.flush(full);
  EXPECT_EQ(error, std::errc::no_space_on_device);
  // The rows stay after a failure, so the caller still has them for another stream or another try.
  EXPECT_THAT(screen.lines, ElementsAre("kept"));
  std::fclose(full);
}

TEST(OutputBufferColours, AddersPaintWhenTheFacilityAllowsEscapes) {
  // Forcing works without a terminal, so the expected escapes don't depend on where the tests run.
  ScopedEnv force("CLICOLOR_FORCE", "1");
  OutputBuffer screen{.level = 1};
  screen.title()
      .field("Org", "acme")
      .item("ok")
      .warning("careful")
      .check("auth", "v")
      .check_with_detail("org", RowKind::Warning, "acme", "x");
  // The padding is worked out from the bare label and stands outside the escapes: "auth" still
  // gets six spaces. Counting the escape bytes would break the alignment.
  EXPECT_THAT(screen.lines,
              ElementsAre("  \x1b[1mvantrel\x1b[0m \x1b[90mv0.2.3\x1b[0m", "  \x1b[90mOrg:\x1b[0m \x1b[36macme\x1b[0m",
                          "  \x1b[32m✓\x1b[0m \x1b[32mok\x1b[0m", "  \x1b[33m⚠\x1b[0m \x1b[33mcareful\x1b[0m",
                          "      \x1b[1;90mauth\x1b[0m  \x1b[90mv\x1b[0m",
                          "       \x1b[1;33morg\x1b[0m  acme  \x1b[90mx\x1b[0m"));
}

TEST(OutputBufferColours, RowKindColours) {
  ScopedEnv force("CLICOLOR_FORCE", "1");
  // The level is left at its default, since check_with_detail() adds its row at any level. The
  // kind colours the label alone; the value stays unpainted.
  OutputBuffer screen;
  for (RowKind kind : {RowKind::Success, RowKind::Warning, RowKind::Error, RowKind::Info, RowKind::Muted}) {
    screen.check_with_detail("k", kind, "v");
  }
  EXPECT_THAT(screen.lines, ElementsAre("         \x1b[1;32mk\x1b[0m  v", "         \x1b[1;33mk\x1b[0m  v",
                                        "         \x1b[1;31mk\x1b[0m  v", "         \x1b[1;36mk\x1b[0m  v",
                                        "         \x1b[1;90mk\x1b[0m  v"));
}

}  // namespace
}  // namespace vantrel::output
