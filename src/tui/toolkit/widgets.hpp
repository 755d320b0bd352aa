#pragma once
// The few widgets the full-screen interface draws with: a bordered block with a title, a cleared
// area, and paragraphs of lines (left-aligned or centred, cut at the area's edge, never wrapped).
//
//   toolkit::Rect inner = toolkit::draw_block(buffer, area, {.border = accent, .title = title});
//   toolkit::draw_paragraph(buffer, inner, lines, toolkit::Alignment::Center);

#include <optional>
#include <vector>

#include "tui/toolkit/buffer.hpp"
#include "tui/toolkit/style.hpp"
#include "tui/toolkit/text.hpp"

namespace vantrel::tui::toolkit {

struct BlockOptions {
  Style border;               // the style of the border characters
  std::optional<Line> title;  // on the top border, after the left corner
  Style fill;                 // laid over the whole block first (a background, say)
};

// Draws a block with rounded corners ("╭", "╮", "╰", "╯", sides "│" and "─") around `area` and
// gives the area inside the border. An area under 2 × 2 gets no border.
Rect draw_block(Buffer& buffer, const Rect& area, const BlockOptions& options);

// Every cell of `area` blank, with the default colours and no modifiers.
void clear(Buffer& buffer, const Rect& area);

enum class Alignment { Left, Center };

// One line per row from the top of `area`; lines below it are not shown, each is cut at its
// right edge. Centred lines start at (width − line width) / 2.
void draw_paragraph(Buffer& buffer, const Rect& area, const std::vector<Line>& lines, Alignment alignment,
                    const Style& base = {});

}  // namespace vantrel::tui::toolkit
