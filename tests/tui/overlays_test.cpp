// The overlays drawn over the frame, in an in-memory buffer: box sizes, texts and colours of the
// help, palette, feedback box, info, share dialog, notices, leader bar and confirmation, and the
// finalisation's progress screen.

#include "tui/ui/overlays.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "test_input.hpp"
#include "tui/scripted_agent.hpp"
#include "tui/toolkit/terminal.hpp"
#include "tui/ui/draw.hpp"
#include "tui/ui/exit_screen.hpp"
#include "tui/ui/palette.hpp"

namespace vantrel::tui::ui {
namespace {

using test::row_text;

using namespace std::chrono_literals;
using test::ManualClock;
using toolkit::Buffer;
using toolkit::Rect;

// Each test sets fields of the app directly, draws a whole frame into memory and reads the cells
// back by column and row. The app takes its time from the manual clock, so timed elements move
// when a test advances it. The clock is declared before the app because members are initialised in
// that order and the app's options use it.
class Overlays : public ::testing::Test {
 protected:
  ManualClock clock;
  // The git status function returns an empty snapshot, so no repository is read and a test that
  // needs a branch sets it itself. The last component of the working directory is what the info
  // box shows as the project.
  App app{AppOptions{.clock = clock.function(),
                     .working_directory = std::filesystem::path("/work/my-repo"),
                     .git_status = [](const std::filesystem::path&) { return GitStatusSnapshot{}; }}};

  // Renders the app as it stands at the call and returns the cells by value, so a buffer kept from
  // an earlier call is untouched by later changes to the app, and one test can compare several
  // sizes or states.
  Buffer drawn(std::uint16_t columns, std::uint16_t rows) {
    Buffer buffer(Rect{0, 0, columns, rows});
    toolkit::Frame frame{buffer};
    draw(frame, app);
    return buffer;
  }
};

// Leading blanks stay, because the expected rows also check indentation and centring.
std::string trimmed(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The rows of a box's inside, trailing blanks removed.
std::vector<std::string> box_rows(const Buffer& buffer, const Rect& box) {
  std::vector<std::string> rows;
  // Runs from 1 to the row before the last, which leaves out both borders: a height of 16 gives r
  // = 1 to 14, so 14 rows. A height below 3 gives none.
  for (std::uint16_t r = 1; r + 1 < box.height; ++r) {
    rows.push_back(trimmed(row_text(buffer, static_cast<std::uint16_t>(box.y + r), box.x + 1, box.width - 2)));
  }
  return rows;
}

// The wanted size shrinks to the screen less two cells on each side, and the box is then centred
// with halves rounded down. For 42 × 9 on 47 × 10 the width fits, the height becomes 10 − 4 = 6,
// and the corner is (47 − 42) / 2 = 2, (10 − 6) / 2 = 2. On 3 × 2 the margins use up everything,
// so the size must be 0 × 0 and not a wrapped unsigned number.
TEST(OverlayGeometry, CenteredBox) {
  const struct {
    Rect screen;
    std::uint16_t w, h;
    Rect box;
  } cases[] = {
      {{0, 0, 50, 20}, 60, 40, {2, 2, 46, 16}}, {{0, 0, 120, 50}, 60, 40, {30, 5, 60, 40}},
      {{0, 0, 3, 2}, 44, 6, {1, 1, 0, 0}},      {{0, 0, 80, 24}, 44, 6, {18, 9, 44, 6}},
      {{0, 0, 47, 10}, 42, 9, {2, 2, 42, 6}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(centered_box(c.screen, c.w, c.h), c.box) << c.screen.width << "x" << c.screen.height;
  }
}

TEST_F(Overlays, HelpIsCutAtTheBoxAndWrappedAtItsWidth) {
  app.mode = AppMode::Help;
  const Buffer small = drawn(50, 20);
  const Rect box{2, 2, 46, 16};
  EXPECT_EQ(row_text(small, 2, 2, 8), "╭ Help ─");
  EXPECT_EQ(row_text(small, 17, 2, 2), "╰─");
  EXPECT_EQ(small.at(3, 2).fg, palette::accent);
  // The mask checks the bold bit alone; other modifiers on the cell would not fail the test.
  EXPECT_EQ(small.at(3, 2).modifiers & toolkit::bold, toolkit::bold);
  const std::vector<std::string> rows = box_rows(small, box);
  ASSERT_EQ(rows.size(), 14u);
  EXPECT_EQ(rows[0], "vantrel v0.2.3");
  EXPECT_EQ(rows[2], "General");
  EXPECT_EQ(rows[3], "  F12 + key       Leader key (see below)");
  EXPECT_EQ(rows[13], "  Ctrl+Q          Quit");  // the 14th line is the last shown
  // One cell for each kind of text: the program name, the version eight columns further on, the
  // first section heading, and the background of a key line.
  EXPECT_EQ(small.at(3, 3).fg, palette::accent);
  EXPECT_EQ(small.at(11, 3).fg, palette::dim);
  EXPECT_EQ(small.at(3, 5).fg, palette::amber);
  EXPECT_EQ(small.at(3, 6).bg, palette::panel);
  // At full size 38 lines fit: the closing hint (line 43) is not among them.
  const Buffer tall = drawn(120, 50);
  const std::vector<std::string> all = box_rows(tall, {30, 5, 60, 40});
  EXPECT_EQ(all[37], "  4  Summary      AI summary & todos");
  for (const std::string& row : all) EXPECT_EQ(row.find("Press F1"), std::string::npos);
  // A narrow box wraps at a blank and keeps the leading blanks.
  const std::vector<toolkit::Line> wrapped = wrap_lines(help_lines(), 24);
  const auto text = [](const toolkit::Line& line) {
    std::string t;
    for (const auto& span : line.spans) t += span.content;
    return t;
  };
  EXPECT_EQ(text(wrapped[3]), "  F12 + key       Leader");
  EXPECT_EQ(text(wrapped[4]), "key (see below)");
  // A word longer than the width is split inside: the two leading blanks leave room for four
  // letters, the next line takes six, and the blank before "klm" is an ordinary break again.
  const std::vector<toolkit::Line> long_word = wrap_lines({toolkit::Line("  abcdefghij klm")}, 6);
  ASSERT_EQ(long_word.size(), 3u);
  EXPECT_EQ(text(long_word[0]), "  abcd");
  EXPECT_EQ(text(long_word[1]), "efghij");
  EXPECT_EQ(text(long_word[2]), "klm");
}

// The box is as high as its entries plus four: two borders, the prompt and the rule. Eleven
// entries give 15 rows, which start at row (40 − 15) / 2 = 12 on a screen of 40.
TEST_F(Overlays, PaletteHeightsRowsAndCutLabels) {
  app.mode = AppMode::Palette;
  const Buffer eleven = drawn(80, 40);
  const Rect box{18, 12, 44, 15};
  EXPECT_EQ(row_text(eleven, 12, 18, 18), "╭ Command Palette ");
  EXPECT_EQ(row_text(eleven, 26, 18, 1), "╰");
  std::vector<std::string> rows = box_rows(eleven, box);
  ASSERT_EQ(rows.size(), 13u);
  EXPECT_EQ(rows[0], "> █");
  EXPECT_EQ(
      rows[1], std::string() + [] {
        std::string rule;
        for (int i = 0; i < 42; ++i) rule += "─";
        return rule;
      }());
  // The shortcut ends one column before the inner right edge.
  EXPECT_EQ(row_text(eleven, 15, 19, 42), "> Toggle Sidebar                    F12 w ");
  // Column 21 is the first letter of the label, after the border at 18 and the two columns of the
  // marker. The shortcut begins at column 55.
  EXPECT_EQ(eleven.at(21, 15).fg, palette::accent);
  EXPECT_EQ(eleven.at(21, 15).modifiers & toolkit::bold, toolkit::bold);
  EXPECT_EQ(eleven.at(55, 15).fg, palette::dim);
  EXPECT_EQ(rows[7], "  Copy Session ID");
  EXPECT_EQ(eleven.at(21, 16).fg, palette::bright);
  EXPECT_EQ(rows[12], "  Quit" + std::string(29, ' ') + "Ctrl+Q");
  // 14 entries: 16 rows, the first 12 shown; a long label is cut and its shortcut stays.
  app.palette.entries.push_back({"An entry whose label is far too long for the box", "F12 z", 1});
  app.palette.entries.push_back({"Two", std::nullopt, 1});
  app.palette.entries.push_back({"Three", std::nullopt, 1});
  // The list holds indices into the entries, and the selection counts within this list. Entry 11,
  // the long one just added, comes first, so selection 1 falls on entry 0, the sidebar. The last
  // two indices, 12 and 13, lie past the twelve visible rows.
  app.palette.shown = {11, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 13};
  app.palette.selected = 1;
  const Buffer fourteen = drawn(80, 40);
  rows = box_rows(fourteen, {18, 12, 44, 16});
  ASSERT_EQ(rows.size(), 14u);
  // The 42 inner columns less 2 for the marker, 5 for the shortcut and the free last one leave 34,
  // so nothing separates a cut label from its shortcut.
  EXPECT_EQ(rows[2], "  An entry whose label is far too loF12 z");  // 34 columns of label
  EXPECT_EQ(rows[3], "> Toggle Sidebar                    F12 w");
  EXPECT_EQ(rows[13], "  Quit" + std::string(29, ' ') + "Ctrl+Q");  // the 12th shown entry
  EXPECT_EQ(row_text(fourteen, 27, 18, 1), "╰");
}

TEST_F(Overlays, FeedbackWindowCursorAndCounter) {
  app.mode = AppMode::Feedback;
  std::string text;
  // Sixty consecutive printable characters, no two alike, so a window that starts one character
  // off gives a different row.
  for (int i = 0; i < 60; ++i) text += static_cast<char>('!' + i);
  app.feedback_text = text;
  app.feedback_cursor = text.size();
  // 50 × 20: a 46 × 8 box at (2, 6); inner columns from 4, k = 42.
  const Buffer buffer = drawn(50, 20);
  EXPECT_EQ(row_text(buffer, 7, 4, 43), "Type your feedback, then press Enter to se ");  // cut at k
  EXPECT_EQ(buffer.at(4, 7).fg, palette::dim);
  // The cursor stands after the last character and needs a column of its own, so 41 of the 42
  // columns hold text and the first character shown is 60 − 41 = 19.
  EXPECT_EQ(row_text(buffer, 9, 4, 41), text.substr(19));
  EXPECT_EQ(buffer.at(4, 9).fg, palette::bright);
  EXPECT_EQ(buffer.at(45, 9).bg, palette::bright);  // the cursor: the window's last column
  EXPECT_EQ(buffer.at(45, 9).fg, palette::panel);
  EXPECT_EQ(buffer.at(44, 9).bg, palette::panel);
  EXPECT_EQ(row_text(buffer, 12, 40, 6), "60/500");  // right-aligned at the inner right edge
  // 500 characters read 500/500; the cursor mid-text marks its character.
  app.feedback_text = std::string(500, 'x');
  app.feedback_cursor = 3;
  const Buffer full = drawn(50, 20);
  EXPECT_EQ(row_text(full, 12, 38, 8), " 500/500");
  // Cursor 3 lies within the first 42 characters, so the window starts at character 0 and the
  // marked cell is at column 4 + 3 = 7.
  EXPECT_EQ(full.at(7, 9).bg, palette::bright);
  // An inner height of exactly 3 hides the counter.
  const Buffer low = drawn(50, 9);  // a 46 × 5 box
  for (std::uint16_t r = 0; r < 9; ++r) EXPECT_EQ(row_text(low, r).find("/500"), std::string::npos) << r;
  // The input survives in the low box: it starts at row (9 − 5) / 2 = 2, its inner rows are 3 to
  // 5, and the text is on the last of them.
  EXPECT_EQ(row_text(low, 5, 4, 3), "xxx");
}

TEST_F(Overlays, InfoShareAndConfirmation) {
  app.mode = AppMode::Info;
  app.git.branch = "feature/x";
  // Nothing has connected or been counted, so the rows show their fallback texts, and the clock
  // has not moved since the app was built, hence 00:00.
  std::vector<std::string> rows = box_rows(drawn(80, 24), centered_box({0, 0, 80, 24}, 48, 14));
  ASSERT_EQ(rows.size(), 12u);
  EXPECT_EQ(rows[1], "  ID:       (not connected)");
  EXPECT_EQ(rows[2], "  Started:  00:00 ago");
  EXPECT_EQ(rows[3], "  Tokens:   0 in / 0 out");
  EXPECT_EQ(rows[4], "  Cost:     $0.00");
  EXPECT_EQ(rows[5], "  Model:    --");
  EXPECT_EQ(rows[6], "  Project:  my-repo");
  EXPECT_EQ(rows[7], "  Branch:   feature/x");
  EXPECT_EQ(rows[9], "          [Esc to close]");

  app.mode = AppMode::Share;
  // Both numbers are positions counted from 0: 1 is "transcript" and 3 is "never". The focus flag
  // puts the focus on the expiry row, which shows in the colours and not in the brackets.
  app.share_content = 1;
  app.share_expiry = 3;
  app.share_focus_expiry = true;
  const Rect share = centered_box({0, 0, 80, 24}, 42, 9);
  const Buffer buffer = drawn(80, 24);
  rows = box_rows(buffer, share);
  EXPECT_EQ(rows[1], "  Access:   summary [transcript] full");
  EXPECT_EQ(rows[2], "  Expires:  24h  7d  30d [never]");
  EXPECT_EQ(rows[4], "         [Share]  [Cancel]");
  // Takes a position inside the box, so a column here equals an index into the text of that row;
  // the added 1 steps over the border.
  const auto cell = [&](std::uint16_t row, std::uint16_t column) {
    return buffer.at(static_cast<std::uint16_t>(share.x + 1 + column), static_cast<std::uint16_t>(share.y + 1 + row));
  };
  EXPECT_EQ(cell(1, 20).fg, palette::bright);  // the selected access option, not focused
  EXPECT_EQ(cell(1, 20).bg, palette::panel);
  EXPECT_EQ(cell(2, 27).fg, palette::panel);  // the selected expiry option, focused
  EXPECT_EQ(cell(2, 27).bg, palette::accent);
  // An option has one extra column on each side, a bracket when selected and a blank otherwise, so
  // a new choice does not shift the row. Column 11 is the blank before "24h" and already has that
  // option's colour.
  EXPECT_EQ(cell(2, 11).fg, palette::dim);

  app.mode = AppMode::Normal;
  // The confirmation hangs on this field and not on the mode, which stays Normal while the box is
  // open.
  app.confirm = ConfirmKind::Quit;
  const Buffer quit = drawn(80, 24);
  const Rect confirm{18, 9, 44, 6};
  EXPECT_EQ(row_text(quit, 9, 18, 15), "╭ Quit Session ");
  EXPECT_EQ(quit.at(18, 9).fg, palette::amber);
  EXPECT_EQ(quit.at(20, 9).fg, palette::amber);
  rows = box_rows(quit, confirm);
  EXPECT_EQ(rows[1], "  End this session and quit vantrel?");
  EXPECT_EQ(rows[3], "  Y confirm  N/Esc cancel");
  app.confirm = ConfirmKind::Restart;
  EXPECT_EQ(box_rows(drawn(80, 24), confirm)[1], "  Kill Claude and start a new session?");
}

TEST_F(Overlays, NoticesAndTheLeaderBar) {
  app.feedback_notice = TimedText{"Sent! Thank you.", app.now()};
  // At 1,900 ms the notice still shows. The 100 ms added further down bring its age to exactly
  // 2,000 ms, and by then it must be gone.
  clock.advance(1900ms);
  Buffer buffer = drawn(80, 24);
  // Width 20 centred at row 12: " Sent! Thank you. " in the middle, Panel on Green.
  EXPECT_EQ(row_text(buffer, 12, 30, 20), "  Sent! Thank you.  ");
  EXPECT_EQ(buffer.at(30, 12).bg, palette::green);
  EXPECT_EQ(buffer.at(32, 12).fg, palette::panel);
  app.mode = AppMode::Feedback;
  EXPECT_EQ(drawn(80, 24).at(30, 12).bg, palette::panel);  // not over the open box
  app.mode = AppMode::Normal;
  clock.advance(100ms);
  EXPECT_NE(drawn(80, 24).at(30, 12).bg, palette::green);
  // The shared notice: Amber; not over the share dialog; control characters never reach a cell,
  // and a huge text is cut at the screen.
  app.notice->replace(Notice{{"Share link copied: \x1b]52;c;QQ==\x07" + std::string(100'000, 'y'), app.now()}, {}});
  buffer = drawn(80, 24);
  EXPECT_EQ(buffer.at(0, 12).bg, palette::amber);
  EXPECT_EQ(buffer.at(79, 12).bg, palette::amber);
  for (const toolkit::Cell& cell : buffer.cells()) {
    // The cast matters where char is signed: the bytes of a box-drawing character would be
    // negative there and count as below 0x20.
    for (const char c : cell.symbol) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f);
  }
  app.mode = AppMode::Share;
  // Column 0 is outside the share box, which starts at column 19 on this screen, so the notice is
  // left out and not merely covered.
  EXPECT_NE(drawn(80, 24).at(0, 12).bg, palette::amber);
  app.mode = AppMode::Normal;
  app.notice->replace(std::nullopt);
  // The leader bar: row H − 2, 82 columns at most, centred.
  app.leader_pending = true;
  buffer = drawn(100, 24);
  const std::string bar = trimmed(row_text(buffer, 22, 9, 82));
  EXPECT_NE(bar.find("vantrel [s]hare [w]sidebar [h]elp [f]reeze [p]alette [q]uit [i]nfo [y]ank [d]ash"),
            std::string::npos)
      << bar;
  // 82 columns centred in 100 start at (100 − 82) / 2 = 9 and end at 90, so 91 is the first column
  // beyond the bar.
  EXPECT_EQ(buffer.at(9, 22).bg, palette::panel);
  EXPECT_EQ(buffer.at(90, 22).bg, palette::panel);
  EXPECT_NE(buffer.at(91, 22).bg, palette::panel);
}

TEST_F(Overlays, ExitScreen) {
  // 80 × 24: no sidebar (80 columns are not wider than 80), so the pane is 80 × 22, inner 78 × 20:
  // (20 − 3) / 2 = 8 blank rows without a record, (20 − 11) / 2 = 4 with one.
  app.mode = AppMode::Exit;
  Buffer buffer = drawn(80, 24);
  EXPECT_EQ(trimmed(row_text(buffer, 1 + 8, 1, 78)), std::string(31, ' ') + "Shutting down...");
  // Cost and tokens are not set, so their line is absent. Step 6 gives the finished text instead
  // of a phrase with a spinner.
  app.shutdown = ShutdownRecord{.started_at = app.now(), .session_seconds = 3725, .exit_code = 0, .progress_step = 6};
  clock.advance(3s);
  buffer = drawn(80, 24);
  std::vector<std::string> rows;
  for (std::uint16_t r = 5; r < 13; ++r) rows.push_back(trimmed(row_text(buffer, r, 1, 78)));
  const std::vector<std::string> expected = {std::string(35, ' ') + "vantrel",
                                             "",
                                             std::string(26, ' ') + "Session complete  (1h 2m)",
                                             "",
                                             std::string(32, ' ') + "session saved",
                                             "",
                                             std::string(32, ' ') + "^Q force quit",
                                             ""};
  EXPECT_EQ(rows, expected);
  // Exit code 1, 75 s, cost and tokens, a step running: the phrase and the spinner.
  app.shutdown = ShutdownRecord{.started_at = app.now(),
                                .session_seconds = 75,
                                .tokens = 12'345,
                                .cost = 1.234,
                                .phrase_seed = 1,
                                .exit_code = 1,
                                .progress_step = 3};
  clock.advance(2999ms);
  buffer = drawn(80, 24);
  // Exit code 1 turns "complete" into "ended". The block starts on the same row as before, but the
  // cost line takes a row of its own, so the progress line moves from row 9 to row 10.
  EXPECT_NE(row_text(buffer, 7).find("Session ended  (1m 15s)"), std::string::npos);
  EXPECT_NE(row_text(buffer, 8).find("  $1.23  12.3K  "), std::string::npos) << row_text(buffer, 8);
  // 2,999 ms: q = 1, (1 + 1) × the multiplier mod 42 = 34; spinner frame 2999 / 80 mod 10 = 7.
  EXPECT_NE(row_text(buffer, 10).find(std::string(phrase(phrase_index(2999ms, 1))) + "  ⠧ (2s)"), std::string::npos)
      << row_text(buffer, 10);
  EXPECT_EQ(phrase_index(2999ms, 1), 34u);
}

TEST(ExitScreen, DurationsPhrasesAndSpinner) {
  // At most two units are shown: seconds alone, minutes with seconds, and from one hour on hours
  // with minutes, which drops the 5 seconds of 3,725. Hours do not turn into days.
  const struct {
    std::uint64_t seconds;
    std::string text;
  } durations[] = {{0, "0s"},         {59, "59s"},     {60, "1m 0s"},       {75, "1m 15s"},
                   {3599, "59m 59s"}, {3725, "1h 2m"}, {360'000, "100h 0m"}};
  for (const auto& d : durations) EXPECT_EQ(session_duration_text(d.seconds), d.text);
  // The seed and the number of whole two-second periods are added first, so seed 1 at 0 ms and
  // seed 0 at 2,000 ms both give 25. A time of 1,999 ms is still period 0, a negative time counts
  // as period 0 too, and the largest 32-bit seed must stay below 42.
  const struct {
    std::uint32_t seed;
    std::chrono::milliseconds elapsed;
    std::size_t index;
  } phrases[] = {{0, 0ms, 0},         {1, 0ms, 25},           {0, 1999ms, 0}, {0, 2000ms, 25},
                 {12345, 7000ms, 40}, {4294967295u, 0ms, 37}, {0, -5ms, 0}};
  for (const auto& p : phrases) EXPECT_EQ(phrase_index(p.elapsed, p.seed), p.index) << p.seed;
  EXPECT_EQ(phrase(0), "reticulating splines...");
  EXPECT_EQ(phrase(41), "interrogating the logs...");
  EXPECT_EQ(spinner_frame(0), "⠋");
  // The ten frames repeat, so count 17 shows frame 7.
  EXPECT_EQ(spinner_frame(17), "⠧");
}

}  // namespace
}  // namespace vantrel::tui::ui
