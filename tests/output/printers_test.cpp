/*
 * Tests the functions that format marked lines, fields and headings, first with hand-made modes
 * and then through the standard terminal. The mode's colours, plain and dumb flags choose between
 * bracket markers and symbols, while its escapes flag decides on its own whether anything is
 * painted. The functions only return text with its newlines; the terminal supplies the mode and
 * does the writing. The later tests therefore set the environment first and read what arrives on
 * stdout.
 */
#include "output/printers.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "output/terminal.hpp"
#include "support/scoped_env.hpp"

namespace vantrel::output {
namespace {

using vantrel::testing::ScopedEnv;

// In the modes below colours and escapes stay on, and at most one of plain and dumb is set, so a
// changed marker can be traced to that one flag.
constexpr OutputMode kColorsOff{.colors = false, .plain = false, .dumb_terminal = false, .escapes = false};
constexpr OutputMode kSymbols{.colors = true, .plain = false, .dumb_terminal = false, .escapes = true};
constexpr OutputMode kPlain{.colors = true, .plain = true, .dumb_terminal = false, .escapes = true};
constexpr OutputMode kDumb{.colors = true, .plain = false, .dumb_terminal = true, .escapes = true};

TEST(MarkedLine, ColorsOffUsesUncolouredMarkersWhateverTheOtherSwitches) {
  // The second mode sets everything except colours, which shows that colours is looked at first:
  // escapes being on doesn't paint the line.
  for (OutputMode mode :
       {kColorsOff, OutputMode{.colors = false, .plain = true, .dumb_terminal = true, .escapes = true}}) {
    EXPECT_EQ(marked_line(Mark::Success, "Installed", mode), "  [OK] Installed\n");
    EXPECT_EQ(marked_line(Mark::Failure, "Failed", mode), "  [!!] Failed\n");
    EXPECT_EQ(marked_line(Mark::Skipped, "Skipped", mode), "  [--] Skipped\n");
    EXPECT_EQ(marked_line(Mark::Progress, "Working", mode), "  [..] Working\n");
  }
}

TEST(MarkedLine, PlainOrDumbTerminalUsesColouredMarkers) {
  // Plain output and a dumb terminal have the same effect: the symbols give way to ASCII brackets,
  // but the colours stay.
  for (OutputMode mode : {kPlain, kDumb}) {
    EXPECT_EQ(marked_line(Mark::Success, "ok", mode), "  \x1b[32m[OK]\x1b[0m \x1b[32mok\x1b[0m\n");
    EXPECT_EQ(marked_line(Mark::Failure, "bad", mode), "  \x1b[31m[!!]\x1b[0m \x1b[31mbad\x1b[0m\n");
    EXPECT_EQ(marked_line(Mark::Skipped, "skip", mode), "  \x1b[90m[--]\x1b[0m \x1b[90mskip\x1b[0m\n");
    // Progress paints only its marker; the other three paint the text as well, in the marker's
    // colour.
    EXPECT_EQ(marked_line(Mark::Progress, "busy", mode), "  \x1b[36m[..]\x1b[0m busy\n");
  }
}

TEST(MarkedLine, ColoursOnUseSymbols) {
  EXPECT_EQ(marked_line(Mark::Success, "ok", kSymbols), "  \x1b[32m✓\x1b[0m \x1b[32mok\x1b[0m\n");
  EXPECT_EQ(marked_line(Mark::Failure, "bad", kSymbols), "  \x1b[31m✗\x1b[0m \x1b[31mbad\x1b[0m\n");
  EXPECT_EQ(marked_line(Mark::Skipped, "skip", kSymbols), "  \x1b[90m◇\x1b[0m \x1b[90mskip\x1b[0m\n");
  // The text after a progress symbol is unpainted too, so a mark keeps the same colours in bracket
  // and symbol form.
  EXPECT_EQ(marked_line(Mark::Progress, "busy", kSymbols), "  \x1b[36m●\x1b[0m busy\n");
}

TEST(MarkedLine, SymbolsWithoutEscapesWhenTheFacilitySaysNo) {
  // Asking for colours picks the symbol, and the escapes flag alone keeps the SGR codes out, so a
  // pipe can get "✓" as bare text.
  OutputMode forced_on_pipe{.colors = true, .plain = false, .dumb_terminal = false, .escapes = false};
  EXPECT_EQ(marked_line(Mark::Success, "ok", forced_on_pipe), "  ✓ ok\n");
}

TEST(FieldLine, ThreeForms) {
  EXPECT_EQ(field_line("Version", "1.2.0", kColorsOff), "  Version : 1.2.0\n");
  // Plain output keeps the unpainted colon and colours only the name and the value. With symbols
  // the colon becomes an arrow, painted like the name.
  EXPECT_EQ(field_line("Version", "1.2.0", kPlain), "  \x1b[90mVersion\x1b[0m : \x1b[36m1.2.0\x1b[0m\n");
  EXPECT_EQ(field_line("Version", "1.2.0", kSymbols),
            "  \x1b[90mVersion\x1b[0m \x1b[90m→\x1b[0m \x1b[36m1.2.0\x1b[0m\n");
}

TEST(HeadingLines, AlwaysSurroundedByEmptyLines) {
  EXPECT_EQ(heading_lines("Upgrade", kColorsOff), "\n  Upgrade\n\n");
  // A heading has no marker, so plain and symbol modes give the same text and only escapes make it
  // bold.
  EXPECT_EQ(heading_lines("Upgrade", kPlain), "\n  \x1b[1mUpgrade\x1b[0m\n\n");
  EXPECT_EQ(heading_lines("Upgrade", kSymbols), "\n  \x1b[1mUpgrade\x1b[0m\n\n");
}

// The standard terminal's mode() reads the process's switches and environment; the lines are
// written through it to stdout.
std::string shown_on_standard_terminal(const std::function<std::string(const OutputMode&)>& lines) {
  // The mode is read after the capture has begun, so stdout is not a terminal in these tests even
  // when they are started from one. Colours or escapes can then come only from the environment the
  // caller has set.
  const std::unique_ptr<Terminal> terminal = standard_terminal(nullptr);
  ::testing::internal::CaptureStdout();  // stdout is a file now, not a terminal
  EXPECT_FALSE(terminal->out(lines(terminal->mode())));
  return ::testing::internal::GetCapturedStdout();
}

TEST(Printers, WriteToStdoutInTheProcessMode) {
  // NO_COLOR switches the symbols off, and CLICOLOR_FORCE is cleared because it could still let
  // escapes through.
  ScopedEnv no_color("NO_COLOR", "1");
  ScopedEnv force("CLICOLOR_FORCE", std::nullopt);
  EXPECT_EQ(shown_on_standard_terminal([](const OutputMode& mode) {
              return marked_line(Mark::Success, "done", mode) + marked_line(Mark::Failure, "broke", mode) +
                     marked_line(Mark::Skipped, "later", mode) + marked_line(Mark::Progress, "going", mode) +
                     field_line("Version", "0.2.3", mode) + heading_lines("Upgrade", mode);
            }),
            "  [OK] done\n  [!!] broke\n  [--] later\n  [..] going\n  Version : 0.2.3\n\n  Upgrade\n\n");
}

TEST(Printers, ForceColorOnAPipeGivesSymbolsWithoutEscapes) {
  // The variables that could tip the result are all pinned. FORCE_COLOR asks for symbols, a TERM
  // other than "dumb" keeps them from turning into brackets, and with no CLICOLOR_FORCE the
  // redirected stdout gets no escapes.
  ScopedEnv no_color("NO_COLOR", std::nullopt);
  ScopedEnv force_color("FORCE_COLOR", "1");
  ScopedEnv force("CLICOLOR_FORCE", std::nullopt);
  ScopedEnv term("TERM", "xterm");
  EXPECT_EQ(shown_on_standard_terminal([](const OutputMode& mode) { return marked_line(Mark::Success, "done", mode); }),
            "  ✓ done\n");
}

TEST(Printers, DumbTerminalMattersOnlyWithColours) {
  // Both force variables are needed: FORCE_COLOR turns colours on, without which TERM would not
  // matter, and CLICOLOR_FORCE lets the escapes through to a file. The dumb terminal then changes
  // only the marker, from "✓" to "[OK]".
  ScopedEnv no_color("NO_COLOR", std::nullopt);
  ScopedEnv force_color("FORCE_COLOR", "1");
  ScopedEnv force("CLICOLOR_FORCE", "1");
  ScopedEnv term("TERM", "dumb");
  EXPECT_EQ(shown_on_standard_terminal([](const OutputMode& mode) { return marked_line(Mark::Success, "done", mode); }),
            "  \x1b[32m[OK]\x1b[0m \x1b[32mdone\x1b[0m\n");
}

}  // namespace
}  // namespace vantrel::output
