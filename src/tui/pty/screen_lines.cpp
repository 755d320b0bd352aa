#include "tui/pty/screen_lines.hpp"

namespace vantrel::tui::pty {

namespace {

std::optional<toolkit::Color> colour_of(const toolkit::Color& color) {
  if (color.kind == toolkit::Color::Kind::Default) return std::nullopt;
  return color;
}

}  // namespace

void LineBuilder::add(const ScreenCell& cell) {
  if (cell.continuation) return;
  const bool plain = cell.fg.kind == toolkit::Color::Kind::Default && cell.bg.kind == toolkit::Color::Kind::Default &&
                     cell.modifiers == 0;
  const bool blank = cell.text.empty() || cell.text == " ";
  if (plain && blank) {
    ++held_blanks_;
    return;
  }
  if (held_blanks_ > 0) {
    const toolkit::Style none;
    if (!line_.spans.empty() && line_.spans.back().style == none) {
      line_.spans.back().content.append(held_blanks_, ' ');
    } else {
      line_.spans.push_back(toolkit::Span{std::string(held_blanks_, ' '), none});
    }
    held_blanks_ = 0;
  }
  const toolkit::Style style{colour_of(cell.fg), colour_of(cell.bg), cell.modifiers};
  const std::string_view text = cell.text.empty() ? std::string_view(" ") : std::string_view(cell.text);
  if (!line_.spans.empty() && line_.spans.back().style == style) {
    line_.spans.back().content.append(text);
  } else {
    line_.spans.push_back(toolkit::Span{std::string(text), style});
  }
}

toolkit::Line LineBuilder::finish() {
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
