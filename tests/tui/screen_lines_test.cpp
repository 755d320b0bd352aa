// The emulated screen as styled lines: held-back blanks, spans of one style, wide characters.

#include "tui/pty/screen_lines.hpp"

#include <gtest/gtest.h>

namespace vantrel::tui::pty {
namespace {

// Feeds hand-written rows of cells to screen_to_lines, whose styled spans the test then compares
// row by row. Rows may be shorter than the screen: columns past their end read as default cells,
// so a test spells out just the cells that matter. The row index isn't checked, so no more rows
// may be requested than were supplied.
class Grid final : public ScreenGrid {
 public:
  explicit Grid(std::vector<std::vector<ScreenCell>> rows) : rows_(std::move(rows)) {}
  ScreenCell cell(std::uint16_t row, std::uint16_t column) const override {
    if (column >= rows_[row].size()) return ScreenCell{};
    return rows_[row][column];
  }

 private:
  std::vector<std::vector<ScreenCell>> rows_;
};

ScreenCell plain(std::string text) {
  return ScreenCell{std::move(text)};
}
ScreenCell with(std::string text, toolkit::Modifiers modifiers) {
  ScreenCell cell{std::move(text)};
  cell.modifiers = modifiers;
  return cell;
}

TEST(ScreenToLines, BlanksSpansAndWideCharacters) {
  const toolkit::Style none;
  const toolkit::Style reversed{.modifiers = toolkit::reversed};
  Grid grid({
      {plain("a"), plain("b")},                                     // then 70 default blanks
      {plain("a"), plain(" "), plain(""), plain(" "), plain("b")},  // one span of five
      {with("a", toolkit::reversed), plain(" "), plain(" "), plain(" "), with("b", toolkit::reversed)},
      {plain("世"), ScreenCell{"", true}, plain("x")},                   // no space after 世
      {},                                                                // an empty row
      {ScreenCell{" ", false, toolkit::Color::indexed(4)}, plain(" ")},  // a coloured blank counts
  });
  // At 72 columns the first row is its two letters plus 70 default cells, which must leave no
  // trailing spaces.
  const std::vector<toolkit::Line> lines = screen_to_lines(grid, 6, 72);
  EXPECT_EQ(lines[0], toolkit::Line({toolkit::Span{"ab", none}}));
  // The cell with empty text counts as a space here, giving three between the letters.
  EXPECT_EQ(lines[1], toolkit::Line({toolkit::Span{"a   b", none}}));
  EXPECT_EQ(lines[2],
            toolkit::Line({toolkit::Span{"a", reversed}, toolkit::Span{"   ", none}, toolkit::Span{"b", reversed}}));
  // The flagged cell after the wide character adds nothing, unlike the empty cell above.
  EXPECT_EQ(lines[3], toolkit::Line({toolkit::Span{"世x", none}}));
  EXPECT_TRUE(lines[4].spans.empty());
  EXPECT_EQ(lines[5], toolkit::Line({toolkit::Span{" ", toolkit::Style{.fg = toolkit::Color::indexed(4)}}}));
}

}  // namespace
}  // namespace vantrel::tui::pty
