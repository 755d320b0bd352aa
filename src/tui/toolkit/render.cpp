/*
 * Writes the terminal bytes that change one buffer into another. render_diff walks the cells row
 * by row, skips those that are unchanged, and keeps its own record of the cursor and the pen so
 * that it calls append_cursor_move and append_sgr only when the terminal's state differs from what
 * the next cell needs. That record starts as unknown, so the first cell drawn gets both.
 */
#include "tui/toolkit/render.hpp"

#include "text/decimal.hpp"

namespace vantrel::tui::toolkit {

namespace {

void append_color(std::string& out, const Color& color, bool foreground) {
  switch (color.kind) {
    // Adds nothing: the reset that opens each sequence has already restored the default colour.
    case Color::Kind::Default:
      return;
    case Color::Kind::Indexed:
      out.append(foreground ? ";38;5;" : ";48;5;");
      text::append_decimal(out, color.index);
      return;
    case Color::Kind::Rgb:
      out.append(foreground ? ";38;2;" : ";48;2;");
      text::append_decimal(out, color.r);
      out.push_back(';');
      text::append_decimal(out, color.g);
      out.push_back(';');
      text::append_decimal(out, color.b);
      return;
  }
}

bool same_style(const Cell& a, const Cell& b) {
  return a.fg == b.fg && a.bg == b.bg && a.modifiers == b.modifiers;
}

}  // namespace

void append_sgr(std::string& out, const Color& fg, const Color& bg, Modifiers modifiers) {
  // Starting from a reset, no attribute of the previous cell can linger. Bold on indexed
  // background 4 gives ESC [0;1;48;5;4m.
  out.append("\x1b[0");
  if (modifiers & bold) out.append(";1");
  if (modifiers & dim) out.append(";2");
  if (modifiers & italic) out.append(";3");
  // A cell has one underline at most: curly wins over double, and double over single.
  if (modifiers & curly_underlined) {
    out.append(";4:3");
  } else if (modifiers & double_underlined) {
    out.append(";4:2");
  } else if (modifiers & underlined) {
    out.append(";4");
  }
  if (modifiers & blinking) out.append(";5");
  if (modifiers & reversed) out.append(";7");
  if (modifiers & hidden) out.append(";8");
  if (modifiers & crossed_out) out.append(";9");
  append_color(out, fg, true);
  append_color(out, bg, false);
  out.push_back('m');
}

void append_cursor_move(std::string& out, std::uint16_t column, std::uint16_t row) {
  out.append("\x1b[");
  text::append_decimal(out, row + 1u);
  out.push_back(';');
  text::append_decimal(out, column + 1u);
  out.push_back('H');
}

void render_diff(const Buffer& previous, const Buffer& next, std::string& out) {
  const Rect& area = next.area();
  const bool whole = !(previous.area() == area);
  const Cell plain;
  Cell current_style;  // the terminal's pen after our last SGR; starts as a reset
  bool styled = false;
  bool pen_known = false;
  int cursor_x = -1;
  int cursor_y = -1;
  const auto& cells = next.cells();
  const auto& old_cells = previous.cells();
  for (std::uint16_t row = 0; row < area.height; ++row) {
    bool redraw_next = false;  // the cell before held a wide character that is gone
    for (std::uint16_t column = 0; column < area.width; ++column) {
      const std::size_t i = std::size_t{row} * area.width + column;
      const Cell& cell = cells[i];
      // `whole` comes first so that old_cells is not indexed when its area, and so its size, may
      // differ.
      const bool changed = whole || redraw_next || !(cell == old_cells[i]);
      redraw_next = false;
      if (!whole && changed && column + 1u < area.width && !old_cells[i].symbol.empty() &&
          old_cells[i + 1].symbol.empty()) {
        redraw_next = true;  // a wide character is overwritten: its second column must be drawn again
      }
      // An empty symbol is the second column of the wide character before it, which covers it when
      // drawn, so it is skipped even if changed.
      if (!changed || cell.symbol.empty()) continue;
      const int x = area.x + column;
      const int y = area.y + row;
      if (x != cursor_x || y != cursor_y) {
        append_cursor_move(out, static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y));
      }
      if (!pen_known || !same_style(cell, current_style)) {
        if (same_style(cell, plain)) {
          out.append("\x1b[0m");
        } else {
          append_sgr(out, cell.fg, cell.bg, cell.modifiers);
          styled = true;
        }
        current_style.fg = cell.fg;
        current_style.bg = cell.bg;
        current_style.modifiers = cell.modifiers;
        pen_known = true;
      }
      out.append(cell.symbol);
      // A wide character moves the cursor by two columns.
      std::uint16_t advance = 1;
      while (column + advance < area.width && cells[i + advance].symbol.empty()) ++advance;
      // After the last column this lies beyond the area, but the next row has another y and so
      // gets its own move.
      cursor_x = x + advance;
      cursor_y = y;
    }
  }
  // Leaves the pen reset for whoever writes next; if no cell was drawn, `out` stays untouched.
  if (styled || pen_known) out.append("\x1b[0m");
}

}  // namespace vantrel::tui::toolkit
