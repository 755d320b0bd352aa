#pragma once
// What the frame paints over the regular layout, in this order, each only in its condition: the
// help (mode Help), the feedback box (Feedback), the command palette (Palette), the session
// information (Info), the share dialog (Share), the feedback notice and the shared status message
// (each for 2 s), the leader bar (F12 pending) and the quit or restart confirmation. Boxes are
// centred on the whole screen, at most 4 columns and rows smaller than it, cleared first, with
// rounded borders on the Panel background.
//
//   ui::draw_overlays(frame.buffer, app);   // the last step of ui::draw

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tui/app/app.hpp"
#include "tui/toolkit/buffer.hpp"
#include "tui/toolkit/text.hpp"

namespace vantrel::tui::ui {

void draw_overlays(toolkit::Buffer& buffer, const App& app);

// The area of a box of nominal size w × h centred on `screen`: min(W − 4, w) × min(H − 4, h).
toolkit::Rect centered_box(const toolkit::Rect& screen, std::uint16_t width, std::uint16_t height);

// "  {:<9}" with the label in Dim, then each option: the selected one as "[{}]" (bold; Panel on
// Accent with the focus, else Bright), the others as " {} " in Dim.
toolkit::Line choice_row(std::string_view label, const std::vector<std::string_view>& options, std::size_t selected,
                         bool focused);

// The help's lines, before wrapping.
std::vector<toolkit::Line> help_lines();

// The lines wrapped at `width` columns: at the last blank that fits (the blank is dropped), or
// inside a word longer than the width; leading blanks are kept.
std::vector<toolkit::Line> wrap_lines(const std::vector<toolkit::Line>& lines, std::size_t width);

}  // namespace vantrel::tui::ui
