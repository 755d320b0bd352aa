#pragma once
// The sidebar: the narrow panel at the right of the agent's pane, drawn from the App's snapshot
// of the session in seven sections (Context, Session, Git, Summary, Conventions, Plan,
// Blueprint), each a header with its collapse marker and preview, a body unless collapsed, and a
// rule. On a narrow screen only Context and Session are drawn.
//
//   ui::sidebar::render({.data = app.sidebar_snapshot(), .collapsed = app.sidebar_collapsed,
//                        .focused = app.sidebar_focused, .narrow = regions.narrow, .now = app.now()},
//                       *regions.sidebar, buffer);
//
// Everything is clipped to the rectangle; texts are cut by characters (invalid UTF-8 shows as
// U+FFFD) and nothing is kept between frames.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tui/app/app.hpp"
#include "tui/toolkit/buffer.hpp"

namespace vantrel::tui::ui::sidebar {

struct RenderContext {
  SidebarSnapshot data;
  std::set<std::uint8_t> collapsed;  // section ids 0 to 6
  bool focused = false;
  bool narrow = false;
  std::chrono::steady_clock::time_point now;  // for the pulse, the shimmer and the waiting dots
};

// Draws nothing when the rectangle is narrower than 4 columns or lower than 3 rows.
void render(const RenderContext& context, const toolkit::Rect& area, toolkit::Buffer& buffer);

// Greedy word wrap counting characters: words split at Unicode white space; an over-long first
// word is cut into pieces of `width`; a later word that does not fit starts a new line whole.
std::vector<std::string> wrap_words(std::string_view text, std::size_t width);

}  // namespace vantrel::tui::ui::sidebar
