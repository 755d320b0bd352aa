#pragma once
// The bytes that turn one frame into the next on a terminal: only the cells that differ are
// written, with the cursor moves and style changes they need.
//
//   std::string bytes;
//   toolkit::render_diff(previous, next, bytes);   // empty when nothing changed
//
// A buffer of another area than the previous one is written whole.

#include <string>

#include "tui/toolkit/buffer.hpp"

namespace vantrel::tui::toolkit {

void render_diff(const Buffer& previous, const Buffer& next, std::string& out);

// The SGR sequence that sets exactly these colours and modifiers, from a reset.
void append_sgr(std::string& out, const Color& fg, const Color& bg, Modifiers modifiers);

// ESC [ row+1 ; column+1 H.
void append_cursor_move(std::string& out, std::uint16_t column, std::uint16_t row);

}  // namespace vantrel::tui::toolkit
