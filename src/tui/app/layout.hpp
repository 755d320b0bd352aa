#pragma once
// The three regions of the interface for one terminal size: the agent's pane, the sidebar on its
// right (only when switched on and the main area is wider than 80 columns) and the two status
// rows at the bottom. The event loop sizes the agent's terminal from it and every frame is drawn
// on it, so the two always agree.
//
//   layout::AppLayout regions = layout::compute({0, 0, 120, 30}, app.sidebar_visible);
//   // regions.agent = {0, 0, 96, 28}, regions.sidebar = {96, 0, 24, 28}, regions.status = {0, 28, 120, 2}

#include <cstdint>
#include <optional>

#include "tui/toolkit/buffer.hpp"

namespace vantrel::tui::layout {

inline constexpr std::uint16_t status_rows = 2;
inline constexpr std::uint16_t sidebar_narrow_width = 24;
inline constexpr std::uint16_t sidebar_wide_width = 36;

struct AppLayout {
  std::optional<toolkit::Rect> sidebar;
  toolkit::Rect agent;
  toolkit::Rect status;
  bool narrow = false;  // the sidebar is shown in its narrow width (main area of 81 to 110 columns)
  friend bool operator==(const AppLayout&, const AppLayout&) = default;
};

// With 5 rows or more the status area is the bottom 2 rows; with fewer the main area keeps up to
// 3 rows and the status area gets what is left.
AppLayout compute(const toolkit::Rect& area, bool sidebar_visible);

// The agent's terminal for a pane: the pane less its frame, never below 0.
struct PtySize {
  std::uint16_t columns = 0;
  std::uint16_t rows = 0;
  friend bool operator==(const PtySize&, const PtySize&) = default;
};
PtySize pty_size(const toolkit::Rect& agent_pane);

}  // namespace vantrel::tui::layout
