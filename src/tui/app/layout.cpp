/*
 * Divides the terminal's cells into the agent pane, an optional sidebar to its right and the
 * status rows below, and derives the agent terminal's size from its pane.
 */
#include "tui/app/layout.hpp"

#include <algorithm>

namespace vantrel::tui::layout {

AppLayout compute(const toolkit::Rect& area, bool sidebar_visible) {
  // A short terminal favours the main area: it gets up to 3 rows and the status what is left, none
  // at height 3.
  const std::uint16_t main_rows = area.height >= 3 + status_rows ? static_cast<std::uint16_t>(area.height - status_rows)
                                                                 : std::min<std::uint16_t>(area.height, 3);
  const toolkit::Rect main{area.x, area.y, area.width, main_rows};
  const toolkit::Rect status{area.x, static_cast<std::uint16_t>(area.y + main_rows), area.width,
                             static_cast<std::uint16_t>(area.height - main_rows)};
  AppLayout layout{.sidebar = std::nullopt, .agent = main, .status = status, .narrow = false};
  // Up to 80 columns no sidebar fits; 81 to 110 take the narrow one, more the wide.
  if (!sidebar_visible || main.width <= 80) return layout;
  const bool narrow = main.width <= 110;
  const std::uint16_t sidebar_width = narrow ? sidebar_narrow_width : sidebar_wide_width;
  const auto agent_width = static_cast<std::uint16_t>(main.width - sidebar_width);
  layout.agent = toolkit::Rect{main.x, main.y, agent_width, main.height};
  layout.sidebar = toolkit::Rect{static_cast<std::uint16_t>(main.x + agent_width), main.y, sidebar_width, main.height};
  layout.narrow = narrow;
  return layout;
}

PtySize pty_size(const toolkit::Rect& agent_pane) {
  // Raising to 2 first avoids wrapping: width 1 gives 0.
  return PtySize{static_cast<std::uint16_t>(std::max(agent_pane.width, std::uint16_t{2}) - 2),
                 static_cast<std::uint16_t>(std::max(agent_pane.height, std::uint16_t{2}) - 2)};
}

}  // namespace vantrel::tui::layout
