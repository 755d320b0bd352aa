#pragma once
// The agent's emulated screen as styled lines, the form the interface draws.
//
//   std::vector<toolkit::Line> lines = pty::screen_to_lines(grid, rows, columns);
//
// Per cell: its text (a cell without text is a space); the emulator's default colours become no
// colour, indexed and 24-bit colours stay as they are; bold, italic, underline and inverse carry
// over (dim does not). Spaces without colour or modifier are held back and written only when
// something follows them on the row, so a row ends at its last visible cell; runs of one style
// make one span. The second column of a wide character is skipped: the wide character already
// takes it, so a space there would push the rest of the row one column to the right.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tui/toolkit/style.hpp"
#include "tui/toolkit/text.hpp"

namespace vantrel::tui::pty {

struct ScreenCell {
  std::string text;           // empty: no text (reads as a space)
  bool continuation = false;  // the second column of a wide character
  toolkit::Color fg;          // Kind::Default: the emulator's default
  toolkit::Color bg;
  toolkit::Modifiers modifiers = 0;
};

// Where the cells come from: the emulator's active screen, or a grid a test builds.
class ScreenGrid {
 public:
  virtual ~ScreenGrid() = default;
  virtual ScreenCell cell(std::uint16_t row, std::uint16_t column) const = 0;
};

// The style a cell is drawn in: the emulator's default colours are no colour.
toolkit::Style style_of(const ScreenCell& cell);

// One row of cells as a line.
class LineBuilder {
 public:
  void add(const ScreenCell& cell);
  // The next cell, not a continuation, by its text (empty: none) and style_of(cell).
  void add_styled(std::string_view text, const toolkit::Style& style);
  toolkit::Line finish();

 private:
  toolkit::Line line_;
  std::size_t held_blanks_ = 0;
};

std::vector<toolkit::Line> screen_to_lines(const ScreenGrid& grid, std::uint16_t rows, std::uint16_t columns);

}  // namespace vantrel::tui::pty
