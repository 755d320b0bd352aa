#pragma once
// The cell buffer: one cell per column and row of an area, each holding the text drawn there and
// its colours and modifiers. Widgets draw into a buffer; the terminal writes the cells that
// changed since the last frame (render.hpp).
//
//   toolkit::Buffer buffer(toolkit::Rect{0, 0, 80, 24});
//   buffer.set_string(2, 1, "héllo 世界", style, 20);   // cut at 20 columns
//   buffer.set_line(2, 2, line, 40);
//
// Text is measured in display columns (text/display_width.hpp): a wide character takes its
// cell and the next (which holds no text); a combining mark joins the character before it;
// control characters and invalid UTF-8 never reach a cell as such (invalid bytes show as U+FFFD,
// control characters are dropped), so nothing written through a buffer can drive the terminal.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tui/toolkit/style.hpp"
#include "tui/toolkit/text.hpp"

namespace vantrel::tui::toolkit {

struct Rect {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;

  std::uint32_t area() const { return std::uint32_t{width} * height; }
  std::uint16_t left() const { return x; }
  std::uint16_t top() const { return y; }
  // One past the last column and row (saturating).
  std::uint16_t right() const;
  std::uint16_t bottom() const;
  // The rectangle shrunk by `margin` on every side (empty when too small).
  Rect inner(std::uint16_t margin) const;
  // The part of this rectangle that lies in `other`.
  Rect intersection(const Rect& other) const;
  bool contains(std::uint16_t column, std::uint16_t row) const {
    return column >= x && column < right() && row >= y && row < bottom();
  }
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Cell {
  std::string symbol = " ";  // empty: the second column of a wide character before it
  Color fg;
  Color bg;
  Modifiers modifiers = 0;

  void set_style(const Style& style);
  void reset() { *this = Cell{}; }
  friend bool operator==(const Cell&, const Cell&) = default;
};

class Buffer {
 public:
  Buffer() = default;
  explicit Buffer(Rect area);

  const Rect& area() const { return area_; }
  // Sets a new area; every cell is blank again.
  void resize(Rect area);
  // Every cell blank.
  void reset();

  // The cell at an absolute position, which must lie in the area.
  Cell& at(std::uint16_t column, std::uint16_t row);
  const Cell& at(std::uint16_t column, std::uint16_t row) const;
  const std::vector<Cell>& cells() const { return cells_; }

  // Draws `text` from (column, row) in `style` (laid over each cell's style), at most `max_width`
  // columns and never past the area's right edge; a wide character that does not fit whole is
  // left out. Gives the column after the last one written.
  std::uint16_t set_string(std::uint16_t column, std::uint16_t row, std::string_view text, const Style& style,
                           std::size_t max_width);
  // The spans of a line, one after the other, each in its style laid over `base`.
  std::uint16_t set_line(std::uint16_t column, std::uint16_t row, const Line& line, std::size_t max_width,
                         const Style& base = {});
  // Lays `style` over every cell of `rect` (clipped to the area).
  void set_style(const Rect& rect, const Style& style);

 private:
  std::size_t index(std::uint16_t column, std::uint16_t row) const;
  Cell& at_unchecked(std::uint16_t column, std::uint16_t row) {
    return cells_[std::size_t{static_cast<std::uint16_t>(row - area_.y)} * area_.width + (column - area_.x)];
  }

  Rect area_;
  std::vector<Cell> cells_;
};

}  // namespace vantrel::tui::toolkit
