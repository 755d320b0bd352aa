/*
 * Composes a frame in layers: it updates the cost highlight, asks the layout for the regions, then
 * paints the agent's pane, the sidebar if the layout gives it a region, the status rows and
 * finally the overlays, which may cover what came before. The pane's content follows the App's
 * mode: the exit screen, a placeholder while the agent's screen is blank, or the agent's lines
 * with a scrollbar or cursor. Freezing drops the pane's border, scrollbar and cursor, so the
 * content gets the whole region.
 */
#include "tui/ui/draw.hpp"

#include <algorithm>
#include <string>

#include "tui/app/layout.hpp"
#include "tui/toolkit/widgets.hpp"
#include "tui/ui/exit_screen.hpp"
#include "tui/ui/overlays.hpp"
#include "tui/ui/palette.hpp"
#include "tui/ui/sidebar.hpp"
#include "tui/ui/status_bar.hpp"
#include "vantrel/build_config.hpp"

namespace vantrel::tui::ui {

namespace {

using toolkit::Line;
using toolkit::Rect;
using toolkit::Span;
using toolkit::Style;

// last_cost moves only when the cost has risen by more than 0.001, so small rises add up instead
// of being lost: from 0.5000, a reading of 0.5006 changes nothing and 0.5012 restarts the
// highlight time. A missing snapshot or cost, or a lower cost, leaves both fields as they are.
void cost_bookkeeping(App& app) {
  const std::optional<session::TelemetryState> snapshot = app.telemetry_snapshot();
  if (!snapshot || !snapshot->cost_usd) return;
  if (*snapshot->cost_usd > app.last_cost + 0.001) {
    app.cost_changed_at = app.now();
    app.last_cost = *snapshot->cost_usd;
  }
}

Line pane_title(const App& app) {
  const bool focused_away = app.sidebar_focused;
  std::vector<Span> spans;
  spans.push_back({" vantrel", Style{.fg = focused_away ? palette::dim : palette::accent, .modifiers = toolkit::bold}});
  spans.push_back({std::string(" v") + build::version, Style{.fg = palette::dim}});
  if (app.project_name) {
    spans.push_back({" > ", Style{.fg = palette::faint}});
    spans.push_back({*app.project_name, Style{.fg = palette::bright, .modifiers = toolkit::bold}});
  }
  if (app.mode == AppMode::Scroll) {
    spans.push_back({"  [" + std::to_string(app.scroll_offset) + " lines up]",
                     Style{.fg = palette::amber, .modifiers = toolkit::bold}});
  }
  spans.push_back({" ", Style{}});
  return Line(std::move(spans));
}

void draw_placeholder(toolkit::Buffer& buffer, const Rect& inner) {
  const Style dim{.fg = palette::dim};
  const Style dim_bold{.fg = palette::dim, .modifiers = toolkit::bold};
  // Blank lines push the text towards the middle: an inner height of 21 gives (21 − 7) / 2 = 7 of
  // them. The test keeps a negative difference on a low pane from turning into a huge vector size.
  std::vector<Line> lines(inner.height > 7 ? (inner.height - 7) / 2 : 0);
  lines.emplace_back("vantrel", Style{.fg = palette::accent, .modifiers = toolkit::bold});
  lines.emplace_back();
  lines.emplace_back("Connecting to Claude Code...", dim);
  lines.emplace_back();
  lines.emplace_back(std::vector<Span>{{"F1", dim_bold},
                                       {" help  ", dim},
                                       {"F12 Tab", dim_bold},
                                       {" focus sidebar  ", dim},
                                       {"^Q", dim_bold},
                                       {" quit", dim}});
  toolkit::draw_paragraph(buffer, inner, lines, toolkit::Alignment::Center);
}

// Paints over the rightmost inner column, so text there is hidden while the bar shows. The caller
// must make sure the area has at least one column, or right() − 1 falls outside it.
void draw_scrollbar(toolkit::Buffer& buffer, const Rect& inner, std::size_t history, std::size_t offset) {
  const Thumb thumb = scrollbar_thumb(inner.height, history, offset);
  const auto column = static_cast<std::uint16_t>(inner.right() - 1);
  for (std::uint16_t r = 0; r < inner.height; ++r) {
    toolkit::Cell& cell = buffer.at(column, static_cast<std::uint16_t>(inner.y + r));
    const bool on_thumb = r >= thumb.top && r < thumb.top + thumb.size;
    cell.reset();
    cell.symbol = on_thumb ? "┃" : "│";
    cell.fg = on_thumb ? palette::amber : palette::faint;
  }
}

void draw_agent_pane(toolkit::Frame& frame, App& app, const Rect& pane) {
  toolkit::Buffer& buffer = frame.buffer;
  Rect inner = pane;
  if (!app.frozen) {
    const toolkit::Color border = app.mode == AppMode::Scroll ? palette::amber
                                  : app.sidebar_focused       ? palette::faint
                                                              : palette::accent;
    inner = toolkit::draw_block(buffer, pane, {.border = Style{.fg = border}, .title = pane_title(app)});
  }
  if (app.mode == AppMode::Exit) {
    draw_exit_screen(buffer, inner, app);
    return;
  }
  std::vector<Line> lines;
  if (app.pty) {
    lines = app.mode == AppMode::Scroll && app.scroll_offset > 0 ? app.pty->screen_lines_at(app.scroll_offset)
                                                                 : app.pty->screen_lines();
  }
  // all_of is true for an empty list as well, so a missing pty also counts as blank and brings up
  // the placeholder in Normal mode.
  const bool blank = std::all_of(lines.begin(), lines.end(), [](const Line& line) { return line.empty(); });
  if (blank && app.mode == AppMode::Normal) {
    draw_placeholder(buffer, inner);
    return;
  }
  toolkit::draw_paragraph(buffer, inner, lines, toolkit::Alignment::Left);
  if (app.mode == AppMode::Scroll && !app.frozen && inner.height >= 3 && inner.width >= 2) {
    draw_scrollbar(buffer, inner, app.pty ? app.pty->scrollback() : 0, app.scroll_offset);
  }
  if (app.mode == AppMode::Normal && !app.sidebar_focused && !app.frozen) {
    const std::optional<CursorView> cursor = app.cursor_state();
    // The cursor's column and row count from the pane's inner corner. One outside the visible part
    // is not set, and the terminal's cursor is then hidden for this frame.
    if (cursor && !cursor->hidden && cursor->column < inner.width && cursor->row < inner.height) {
      frame.set_cursor(static_cast<std::uint16_t>(inner.x + cursor->column),
                       static_cast<std::uint16_t>(inner.y + cursor->row));
    }
  }
}

// The status bar on the first row and the hint row on the second; a single row holds the status
// bar alone.
void draw_status_area(toolkit::Buffer& buffer, const App& app, const Rect& status) {
  if (status.height == 0 || status.width == 0) return;
  if (status.height < 2) {
    draw_status_bar(buffer, app, status);
    return;
  }
  draw_status_bar(buffer, app, Rect{status.x, status.y, status.width, 1});
  draw_hint_row(buffer, app, Rect{status.x, static_cast<std::uint16_t>(status.y + 1), status.width, 1});
}

}  // namespace

// The thumb covers height² / (height + history) rows, raised to one if there is a row at all, and
// moves up as the offset grows. For height 20 and history 80 it has 400 / 100 = 4 rows; offset 0
// puts it at row 16, offset 40 at row 8 and offset 80 at row 0. An offset beyond the history gives
// a negative top, which is clamped to 0.
Thumb scrollbar_thumb(std::uint16_t height, std::size_t history, std::size_t offset) {
  const double h = height;
  const double n = history == 0 ? 1.0 : static_cast<double>(history);
  const double o = static_cast<double>(offset);
  const double thumb = std::clamp(h * h / (h + n), std::min(1.0, h), h);
  const double top = (h - thumb) * (1.0 - o / n);
  const auto to_row = [](double value) { return static_cast<std::uint16_t>(std::clamp(value, 0.0, 65535.0)); };
  return Thumb{to_row(top), to_row(thumb)};
}

void draw(toolkit::Frame& frame, App& app) {
  cost_bookkeeping(app);
  const layout::AppLayout regions = layout::compute(frame.area(), app.sidebar_visible);
  draw_agent_pane(frame, app, regions.agent);
  if (regions.sidebar) {
    sidebar::render({.data = app.sidebar_snapshot(),
                     .collapsed = app.sidebar_collapsed,
                     .focused = app.sidebar_focused,
                     .narrow = regions.narrow,
                     .now = app.animation_now()},
                    *regions.sidebar, frame.buffer);
  }
  draw_status_area(frame.buffer, app, regions.status);
  draw_overlays(frame.buffer, app);
}

}  // namespace vantrel::tui::ui
