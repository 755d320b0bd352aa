/*
 * Draws borders, blanks and rows of text straight into a cell buffer, keeping no state. Each
 * function first intersects the given area with the buffer's own, so an area that sticks out is
 * cut to its visible part, and the border or the centring is worked out from that part.
 */
#include "tui/toolkit/widgets.hpp"

namespace vantrel::tui::toolkit {

Rect draw_block(Buffer& buffer, const Rect& area, const BlockOptions& options) {
  const Rect box = area.intersection(buffer.area());
  buffer.set_style(box, options.fill);
  // The fill is already laid at this point; a box too small for its four corners gives back an
  // empty area at its own position.
  if (box.width < 2 || box.height < 2) return Rect{box.x, box.y, 0, 0};
  const std::uint16_t left = box.x;
  const std::uint16_t top = box.y;
  const std::uint16_t right = static_cast<std::uint16_t>(box.right() - 1);
  const std::uint16_t bottom = static_cast<std::uint16_t>(box.bottom() - 1);
  for (std::uint16_t column = left + 1; column < right; ++column) {
    buffer.set_string(column, top, "─", options.border, 1);
    buffer.set_string(column, bottom, "─", options.border, 1);
  }
  for (std::uint16_t row = top + 1; row < bottom; ++row) {
    buffer.set_string(left, row, "│", options.border, 1);
    buffer.set_string(right, row, "│", options.border, 1);
  }
  buffer.set_string(left, top, "╭", options.border, 1);
  buffer.set_string(right, top, "╮", options.border, 1);
  buffer.set_string(left, bottom, "╰", options.border, 1);
  buffer.set_string(right, bottom, "╯", options.border, 1);
  // Drawn over the finished border; the limit of width − 2 columns leaves both corners in place.
  if (options.title && box.width > 2) {
    buffer.set_line(static_cast<std::uint16_t>(left + 1), top, *options.title, box.width - 2u);
  }
  return box.inner(1);
}

void clear(Buffer& buffer, const Rect& area) {
  const Rect clipped = area.intersection(buffer.area());
  for (std::uint16_t row = clipped.y; row < clipped.bottom(); ++row) {
    for (std::uint16_t column = clipped.x; column < clipped.right(); ++column) buffer.at(column, row).reset();
  }
}

void draw_paragraph(Buffer& buffer, const Rect& area, const std::vector<Line>& lines, Alignment alignment,
                    const Style& base) {
  const Rect clipped = area.intersection(buffer.area());
  std::uint16_t row = clipped.y;
  for (const Line& line : lines) {
    if (row >= clipped.bottom()) break;
    std::uint16_t column = clipped.x;
    if (alignment == Alignment::Center) {
      const std::size_t width = line.width();
      // With 20 columns and a line of 7, the text starts (20 − 7) / 2 = 6 columns in; a line as
      // wide as the area or wider starts at the left edge.
      if (width < clipped.width) column = static_cast<std::uint16_t>(column + (clipped.width - width) / 2);
    }
    buffer.set_line(column, row, line, static_cast<std::size_t>(clipped.right() - column), base);
    ++row;
  }
}

}  // namespace vantrel::tui::toolkit
