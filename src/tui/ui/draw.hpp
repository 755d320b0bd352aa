#pragma once
// One whole frame of the interface from the App: the agent's pane (its frame and title, the
// agent's screen or the placeholder, the scrollbar of the scroll view, the agent's cursor, the
// finalisation's progress in the Exit mode), then the sidebar (sidebar.hpp), the two status rows
// (status_bar.hpp) and the overlays over all of it (overlays.hpp). Keeps nothing between frames; the only
// state it writes is the App's cost highlight (last cost and when it last rose).
//
//   terminal.draw([&](toolkit::Frame& frame) { ui::draw(frame, app); });

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tui/app/app.hpp"
#include "tui/toolkit/terminal.hpp"

namespace vantrel::tui::ui {

void draw(toolkit::Frame& frame, App& app);

// The scrollbar's thumb for an inner height h, n lines of history (0 counts as 1) and the
// scroll offset o: the first row and the row count.
struct Thumb {
  std::uint16_t top = 0;
  std::uint16_t size = 0;
  friend bool operator==(const Thumb&, const Thumb&) = default;
};
Thumb scrollbar_thumb(std::uint16_t height, std::size_t history, std::size_t offset);

}  // namespace vantrel::tui::ui
