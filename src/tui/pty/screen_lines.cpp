/*
 * Turns a grid of emulated cells into lines, passing it row by row through one LineBuilder. add
 * skips continuation cells and derives the style; add_styled merges text into spans and counts
 * plain blanks. finish hands over the row and leaves the builder empty for the next.
 */
#include "tui/pty/screen_lines.hpp"

namespace vantrel::tui::pty {

namespace {

std::optional<toolkit::Color> colour_of(const toolkit::Color& color) {
  if (color.kind == toolkit::Color::Kind::Default) return std::nullopt;
  return color;
}

}  // namespace

toolkit::Style style_of(const ScreenCell& cell) {
  return toolkit::Style{colour_of(cell.fg), colour_of(cell.bg), cell.modifiers};
}

void LineBuilder::add(const ScreenCell& cell) {
  if (cell.continuation) return;
  add_styled(cell.text, style_of(cell));
}

void LineBuilder::add_styled(std::string_view text, const toolkit::Style& style) {
  const toolkit::Style none;
  const bool blank = text.empty() || text == " ";
  // A blank with a background or modifier can be seen, so it is written at once.
  if (blank && style == none) {
    ++held_blanks_;
    return;
  }
  if (held_blanks_ > 0) {
    // Red "a", two plain blanks, then plain "b" give two spans: "a", and "  b".
    if (!line_.spans.empty() && line_.spans.back().style == none) {
      line_.spans.back().content.append(held_blanks_, ' ');
    } else {
      line_.spans.push_back(toolkit::Span{std::string(held_blanks_, ' '), none});
    }
    held_blanks_ = 0;
  }
  if (text.empty()) text = " ";
  if (!line_.spans.empty() && line_.spans.back().style == style) {
    line_.spans.back().content.append(text);
  } else {
    line_.spans.push_back(toolkit::Span{std::string(text), style});
  }
}

toolkit::Line LineBuilder::finish() {
  // Blanks still held are trailing; left counted, they would open the next row.
  held_blanks_ = 0;
  toolkit::Line done = std::move(line_);
  line_ = toolkit::Line();
  return done;
}

std::vector<toolkit::Line> screen_to_lines(const ScreenGrid& grid, std::uint16_t rows, std::uint16_t columns) {
  std::vector<toolkit::Line> lines;
  lines.reserve(rows);
  LineBuilder builder;
  for (std::uint16_t row = 0; row < rows; ++row) {
    for (std::uint16_t column = 0; column < columns; ++column) builder.add(grid.cell(row, column));
    lines.push_back(builder.finish());
  }
  return lines;
}

}  // namespace vantrel::tui::pty
