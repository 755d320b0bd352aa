#include "output/printers.hpp"

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"

namespace vantrel::output {
namespace {

using vantrel::testing::ScopedEnv;

constexpr OutputMode kColorsOff{.colors = false, .plain = false, .dumb_terminal = false, .escapes = false};
constexpr OutputMode kSymbols{.colors = true, .plain = false, .dumb_terminal = false, .escapes = true};
constexpr OutputMode kPlain{.colors = true, .plain = true, .dumb_terminal = false, .escapes = true};
constexpr OutputMode kDumb{.colors = true, .plain = false, .dumb_terminal = true, .escapes = true};

TEST(MarkedLine, ColorsOffUsesUncolouredMarkersWhateverTheOtherSwitches) {
  for (OutputMode mode :
       {kColorsOff, OutputMode{.colors = false, .plain = true, .dumb_terminal = true, .escapes = true}}) {
    EXPECT_EQ(marked_line(Mark::Success, "Installed", mode), "  [OK] Installed\n");
    EXPECT_EQ(marked_line(Mark::Failure, "Failed", mode), "  [!!] Failed\n");
    EXPECT_EQ(marked_line(Mark::Skipped, "Skipped", mode), "  [--] Skipped\n");
    EXPECT_EQ(marked_line(Mark::Progress, "Working", mode), "  [..] Working\n");
  }
}

TEST(MarkedLine, PlainOrDumbTerminalUsesColouredMarkers) {
  for (OutputMode mode : {kPlain, kDumb}) {
    EXPECT_EQ(marked_line(Mark::Success, "ok", mode), "  \x1b[32m[OK]\x1b[0m \x1b[32mok\x1b[0m\n");
    EXPECT_EQ(marked_line(Mark::Failure, "bad", mode), "  \x1b[31m[!!]\x1b[0m \x1b[31mbad\x1b[0m\n");
    EXPECT_EQ(marked_line(Mark::Skipped, "skip", mode), "  \x1b[90m[--]\x1b[0m \x1b[90mskip\x1b[0m\n");
    EXPECT_EQ(marked_line(Mark::Progress, "busy", mode), "  \x1b[36m[..]\x1b[0m busy\n");
  }
}

TEST(MarkedLine, ColoursOnUseSymbols) {
  EXPECT_EQ(marked_line(Mark::Success, "ok", kSymbols), "  \x1b[32m✓\x1b[0m \x1b[32mok\x1b[0m\n");
  EXPECT_EQ(marked_line(Mark::Failure, "bad", kSymbols), "  \x1b[31m✗\x1b[0m \x1b[31mbad\x1b[0m\n");
  EXPECT_EQ(marked_line(Mark::Skipped, "skip", kSymbols), "  \x1b[90m◇\x1b[0m \x1b[90mskip\x1b[0m\n");
  EXPECT_EQ(marked_line(Mark::Progress, "busy", kSymbols), "  \x1b[36m●\x1b[0m busy\n");
}

TEST(MarkedLine, SymbolsWithoutEscapesWhenTheFacilitySaysNo) {
  OutputMode forced_on_pipe{.colors = true, .plain = false, .dumb_terminal = false, .escapes = false};
  EXPECT_EQ(marked_line(Mark::Success, "ok", forced_on_pipe), "  ✓ ok\n");
}

TEST(FieldLine, ThreeForms) {
  EXPECT_EQ(field_line("Version", "1.2.0", kColorsOff), "  Version : 1.2.0\n");
  EXPECT_EQ(field_line("Version", "1.2.0", kPlain), "  \x1b[90mVersion\x1b[0m : \x1b[36m1.2.0\x1b[0m\n");
  EXPECT_EQ(field_line("Version", "1.2.0", kSymbols),
            "  \x1b[90mVersion\x1b[0m \x1b[90m→\x1b[0m \x1b[36m1.2.0\x1b[0m\n");
}

TEST(HeadingLines, AlwaysSurroundedByEmptyLines) {
  EXPECT_EQ(heading_lines("Upgrade", kColorsOff), "\n  Upgrade\n\n");
  EXPECT_EQ(heading_lines("Upgrade", kPlain), "\n  \x1b[1mUpgrade\x1b[0m\n\n");
  EXPECT_EQ(heading_lines("Upgrade", kSymbols), "\n  \x1b[1mUpgrade\x1b[0m\n\n");
}

// The printers read the process's switches and environment and write to stdout.
TEST(Printers, WriteToStdoutInTheProcessMode) {
  ScopedEnv no_color("NO_COLOR", "1");
  ScopedEnv force("CLICOLOR_FORCE", std::nullopt);
  ::testing::internal::CaptureStdout();
  print_success("done");
  print_failure("broke");
  print_skipped("later");
  print_progress("going");
  print_field("Version", "0.2.3");
  print_indented("Upgrade");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "  [OK] done\n  [!!] broke\n  [--] later\n  [..] going\n  Version : 0.2.3\n\n  Upgrade\n\n");
}

TEST(Printers, ForceColorOnAPipeGivesSymbolsWithoutEscapes) {
  ScopedEnv no_color("NO_COLOR", std::nullopt);
  ScopedEnv force_color("FORCE_COLOR", "1");
  ScopedEnv force("CLICOLOR_FORCE", std::nullopt);
  ScopedEnv term("TERM", "xterm");
  ::testing::internal::CaptureStdout();  // stdout is a file now, not a terminal
  print_success("done");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "  ✓ done\n");
}

TEST(Printers, DumbTerminalMattersOnlyWithColours) {
  ScopedEnv no_color("NO_COLOR", std::nullopt);
  ScopedEnv force_color("FORCE_COLOR", "1");
  ScopedEnv force("CLICOLOR_FORCE", "1");
  ScopedEnv term("TERM", "dumb");
  ::testing::internal::CaptureStdout();
  print_success("done");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "  \x1b[32m[OK]\x1b[0m \x1b[32mdone\x1b[0m\n");
}

}  // namespace
}  // namespace vantrel::output
