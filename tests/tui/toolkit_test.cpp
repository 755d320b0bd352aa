// The terminal toolkit: the cell buffer, the widgets, the flush of changed cells.

#include <gtest/gtest.h>

#include "tui/toolkit/buffer.hpp"
#include "tui/toolkit/render.hpp"
#include "tui/toolkit/terminal_modes.hpp"
#include "tui/toolkit/widgets.hpp"

namespace vantrel::tui::toolkit {
namespace {

std::string row_text(const Buffer& buffer, std::uint16_t row) {
  std::string text;
  for (std::uint16_t column = buffer.area().x; column < buffer.area().right(); ++column) {
    text += buffer.at(column, row).symbol;
  }
  return text;
}

TEST(Buffer, WideCombiningControlAndInvalidText) {
  Buffer buffer(Rect{0, 0, 10, 1});
  const std::uint16_t end = buffer.set_string(0, 0, "a世e\u0301\x1b[1m\xff", Style{}, 10);
  // "a", "世" over two columns, "é" joined, ESC dropped ("[1m" stays as text), U+FFFD.
  EXPECT_EQ(row_text(buffer, 0), "a世e\u0301[1m\uFFFD  ");
  EXPECT_EQ(end, 8);
  EXPECT_EQ(buffer.at(2, 0).symbol, "");  // the second column of the wide character
}

TEST(Buffer, EmojiSequencesAndFlagsTakeOneCellOfTwoColumns) {
  for (const std::string cluster : {"👨\u200d👩\u200d👧", "🇫🇷", "👍🏽"}) {
    Buffer buffer(Rect{0, 0, 10, 1});
    EXPECT_EQ(buffer.set_string(0, 0, cluster + "x", Style{}, 10), 3u) << cluster;
    EXPECT_EQ(buffer.at(0, 0).symbol, cluster);
    EXPECT_EQ(buffer.at(1, 0).symbol, "");
    EXPECT_EQ(buffer.at(2, 0).symbol, "x");
  }
  // Two flags in a row are two flags; a lone indicator stays one column.
  Buffer buffer(Rect{0, 0, 10, 1});
  EXPECT_EQ(buffer.set_string(0, 0, "🇫🇷🇩🇪🇮x", Style{}, 10), 6u);
  EXPECT_EQ(buffer.at(2, 0).symbol, "🇩🇪");
  EXPECT_EQ(buffer.at(4, 0).symbol, "🇮");
}

TEST(Buffer, CutAtTheLimitWithoutSplittingAWideCharacter) {
  Buffer buffer(Rect{0, 0, 6, 1});
  EXPECT_EQ(buffer.set_string(0, 0, "ab世界", Style{}, 5), 4);
  EXPECT_EQ(row_text(buffer, 0), "ab世  ");
  // Past the area's right edge nothing is written, whatever the limit.
  Buffer narrow(Rect{2, 0, 3, 1});
  EXPECT_EQ(narrow.set_string(2, 0, "abcdef", Style{}, 100), 5);
  EXPECT_EQ(row_text(narrow, 0), "abc");
}

TEST(Buffer, StylesAreLaidOver) {
  Buffer buffer(Rect{0, 0, 4, 1});
  buffer.set_style(Rect{0, 0, 4, 1}, Style{.bg = Color::rgb(1, 2, 3)});
  buffer.set_line(0, 0, Line({Span{"x", Style{.fg = Color::indexed(5), .modifiers = bold}}}), 4);
  EXPECT_EQ(buffer.at(0, 0).fg, Color::indexed(5));
  EXPECT_EQ(buffer.at(0, 0).bg, Color::rgb(1, 2, 3));
  EXPECT_EQ(buffer.at(0, 0).modifiers, bold);
  EXPECT_EQ(buffer.at(1, 0).bg, Color::rgb(1, 2, 3));
}

TEST(Widgets, RoundedBlockWithTitleAndCentredParagraph) {
  Buffer buffer(Rect{0, 0, 12, 4});
  const Rect inner = draw_block(buffer, buffer.area(), {.title = Line(" ab ")});
  EXPECT_EQ(inner, (Rect{1, 1, 10, 2}));
  EXPECT_EQ(row_text(buffer, 0), "╭ ab ──────╮");
  EXPECT_EQ(row_text(buffer, 3), "╰──────────╯");
  draw_paragraph(buffer, inner, {Line("hi"), Line("wide 世界 x"), Line("hidden")}, Alignment::Center);
  EXPECT_EQ(row_text(buffer, 1), "│    hi    │");
  EXPECT_EQ(row_text(buffer, 2), "│wide 世界 │");  // 11 columns: cut at the border
  clear(buffer, inner);
  EXPECT_EQ(row_text(buffer, 1), "│          │");
  // Too small for a border: nothing inside.
  Buffer tiny(Rect{0, 0, 1, 1});
  EXPECT_EQ(draw_block(tiny, tiny.area(), {}).area(), 0u);
}

TEST(Render, OnlyChangedCellsAreWritten) {
  Buffer previous(Rect{0, 0, 8, 2});
  Buffer next(Rect{0, 0, 8, 2});
  std::string out;
  render_diff(previous, next, out);
  EXPECT_EQ(out, "");
  next.set_string(3, 1, "ok", Style{.fg = Color::rgb(255, 0, 10), .modifiers = bold | underlined}, 8);
  render_diff(previous, next, out);
  EXPECT_EQ(out, "\x1b[2;4H\x1b[0;1;4;38;2;255;0;10mok\x1b[0m");
}

TEST(Render, AWholeFrameForANewSizeAndWideCharactersAdvanceTwo) {
  Buffer previous;
  Buffer next(Rect{0, 0, 3, 1});
  next.set_string(0, 0, "世x", Style{}, 3);
  std::string out;
  render_diff(previous, next, out);
  EXPECT_EQ(out, "\x1b[1;1H\x1b[0m世x\x1b[0m");
}

TEST(Render, OverwritingAWideCharacterRedrawsItsSecondColumn) {
  Buffer previous(Rect{0, 0, 3, 1});
  previous.set_string(0, 0, "世", Style{}, 3);
  Buffer next(Rect{0, 0, 3, 1});
  next.set_string(0, 0, "a", Style{}, 3);
  std::string out;
  render_diff(previous, next, out);
  EXPECT_EQ(out, "\x1b[1;1H\x1b[0ma \x1b[0m");
}

TEST(TerminalModes, TitleLosesControlCharacters) {
  EXPECT_EQ(set_title("vantrel ~> repo"), "\x1b]0;vantrel ~> repo\x07");
  // BEL, ESC and the C1 string terminator cannot end the sequence early.
  EXPECT_EQ(set_title("a\x07\x1b]0;evil\xc2\x9c"
                      "b\xff"),
            "\x1b]0;a]0;evilb\uFFFD\x07");
}

}  // namespace
}  // namespace vantrel::tui::toolkit
