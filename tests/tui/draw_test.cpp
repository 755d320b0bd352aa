// The frame drawn from the application state, in an in-memory buffer: the agent pane's frame and
// title, the placeholder, the scrollbar, the cursor rule and the cost highlight.

#include "tui/ui/draw.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/temp_env.hpp"
#include "test_input.hpp"
#include "tui/scripted_agent.hpp"
#include "tui/ui/palette.hpp"

namespace vantrel::tui::ui {
namespace {

using test::row_text;

using namespace std::chrono_literals;
using toolkit::Buffer;
using toolkit::Rect;
using tui::test::pump_until;
using tui::test::ScriptedAgent;

struct Drawn {
  Buffer buffer;
  std::optional<std::pair<std::uint16_t, std::uint16_t>> cursor;
};

Drawn draw_once(App& app, std::uint16_t columns, std::uint16_t rows) {
  Drawn drawn{Buffer(Rect{0, 0, columns, rows}), std::nullopt};
  toolkit::Frame frame{drawn.buffer};
  draw(frame, app);
  drawn.cursor = frame.cursor;
  return drawn;
}

AppOptions options_in(const std::string& directory) {
  return AppOptions{.clock = {},
                    .working_directory = std::filesystem::path(directory),
                    .git_status = [](const std::filesystem::path&) { return GitStatusSnapshot{}; }};
}

TEST(DrawFrame, TitleBorderAndPlaceholder) {
  App app(options_in("/work/my-repo"));
  app.sidebar_visible = false;
  const Drawn drawn = draw_once(app, 80, 24);
  const Buffer& b = drawn.buffer;
  // The pane covers the main area (22 rows); the status rows follow.
  EXPECT_EQ(
      row_text(b, 0), "╭ vantrel v0.2.3 > my-repo " + [] {
        std::string line;
        for (int i = 0; i < 52; ++i) line += "─";
        return line;
      }() + "╮");
  EXPECT_EQ(row_text(b, 21, 0, 1), "╰");
  EXPECT_EQ(row_text(b, 22, 0, 8), " NORMAL ");
  EXPECT_EQ(row_text(b, 23, 0, 13), "  F3:feedback");
  EXPECT_EQ(b.at(0, 0).fg, palette::accent);
  EXPECT_EQ(b.at(2, 0).fg, palette::accent);  // " vantrel"
  EXPECT_EQ(b.at(2, 0).modifiers, toolkit::bold);
  EXPECT_EQ(b.at(10, 0).fg, palette::dim);     // " v0.2.3"
  EXPECT_EQ(b.at(17, 0).fg, palette::faint);   // " > "
  EXPECT_EQ(b.at(20, 0).fg, palette::bright);  // the project
  EXPECT_EQ(b.at(20, 0).modifiers, toolkit::bold);
  // Placeholder: inner height 20, (20 − 7) / 2 = 6 empty lines, then its five lines centred.
  EXPECT_EQ(row_text(b, 7, 36, 7), "vantrel");
  EXPECT_EQ(b.at(36, 7).fg, palette::accent);
  EXPECT_EQ(row_text(b, 9, 26, 28), "Connecting to Claude Code...");
  EXPECT_EQ(b.at(26, 9).fg, palette::dim);
  EXPECT_EQ(row_text(b, 11, 20, 39), "F1 help  F12 Tab focus sidebar  ^Q quit");
  EXPECT_EQ(b.at(20, 11).modifiers, toolkit::bold);
  EXPECT_EQ(b.at(23, 11).modifiers, 0);
  EXPECT_EQ(row_text(b, 8).find_first_not_of(" │"), std::string::npos);
  EXPECT_FALSE(drawn.cursor);

  // Behind an overlay mode the pane stays empty; the sidebar's focus dims the frame.
  app.mode = AppMode::Help;
  app.sidebar_focused = true;
  const Drawn help = draw_once(app, 80, 24);
  EXPECT_EQ(row_text(help.buffer, 9).find("Connecting"), std::string::npos);
  EXPECT_EQ(help.buffer.at(0, 0).fg, palette::faint);
  EXPECT_EQ(help.buffer.at(2, 0).fg, palette::dim);
}

TEST(DrawFrame, ScrollTitleFrozenAndNoProjectName) {
  App app(options_in("/"));
  app.mode = AppMode::Scroll;
  app.scroll_offset = 5;
  const Drawn scroll = draw_once(app, 60, 10);
  EXPECT_EQ(row_text(scroll.buffer, 0, 0, 32), "╭ vantrel v0.2.3  [5 lines up] ─");
  EXPECT_EQ(scroll.buffer.at(0, 0).fg, palette::amber);
  EXPECT_EQ(scroll.buffer.at(20, 0).fg, palette::amber);
  // The scrollbar with no history: n counts as 1, so an offset of 5 puts the thumb (5 of 6 rows) at the top.
  for (std::uint16_t row = 1; row <= 6; ++row) {
    EXPECT_EQ(scroll.buffer.at(58, row).symbol, row <= 5 ? "┃" : "│") << row;
  }
  app.frozen = true;
  const Drawn frozen = draw_once(app, 60, 10);
  EXPECT_EQ(frozen.buffer.at(0, 0).symbol, " ");
  EXPECT_EQ(frozen.buffer.at(59, 3).symbol, " ");  // no scrollbar either
}

TEST(DrawFrame, CostRiseBelowATenthOfACentDoesNotCount) {
  App app(options_in("/r"));
  app.telemetry = std::make_shared<session::SharedTelemetry>();
  const auto cost = [&](double value) {
    app.telemetry->write([&](session::TelemetryState& state) { state.cost_usd = value; });
    draw_once(app, 40, 10);
  };
  cost(0.0005);
  EXPECT_EQ(app.cost_changed_at, std::nullopt);
  EXPECT_EQ(app.last_cost, 0);
  cost(0.002);
  ASSERT_TRUE(app.cost_changed_at);
  EXPECT_EQ(app.last_cost, 0.002);
  const auto first = *app.cost_changed_at;
  std::this_thread::sleep_for(2ms);
  cost(0.0029);
  EXPECT_EQ(app.cost_changed_at, first);
  cost(0.0031);
  EXPECT_GT(*app.cost_changed_at, first);
  EXPECT_EQ(app.last_cost, 0.0031);
}

TEST(DrawFrame, ThumbArithmetic) {
  const struct {
    std::uint16_t height;
    std::size_t history, offset;
    Thumb thumb;
  } cases[] = {
      {20, 100, 50, {8, 3}},  {20, 100, 100, {0, 3}}, {20, 100, 1, {16, 3}},  {20, 0, 0, {0, 19}},
      {3, 100000, 0, {2, 1}}, {20, 100, 0, {16, 3}},  {20, 100, 500, {0, 3}},  // an offset past n clamps at the top
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scrollbar_thumb(c.height, c.history, c.offset), c.thumb)
        << c.height << " " << c.history << " " << c.offset;
  }
}

TEST(DrawFrame, ScrollbarOverTheAgentsHistoryAndTheCursorRule) {
  // 120 lines in 20 rows: 100 lines of history. Then the cursor goes to row 3, column 5.
  ScriptedAgent agent("seq 1 119; printf 120; printf '\\e[4;6H'; sleep 30");
  App app(options_in("/r"));
  app.sidebar_visible = false;
  app.agent_launch.env = agent.env();
  app.spawn_agent(38, 20);  // a 40 × 24 terminal: pane 40 × 22, inner 38 × 20
  ASSERT_TRUE(pump_until(app, [&] { return app.pty->scrollback() == 100 && app.pty->cursor().row == 3; }));
  const Drawn live = draw_once(app, 40, 24);
  EXPECT_EQ(row_text(live.buffer, 1, 1, 3), "101");
  EXPECT_EQ(live.cursor, (std::pair<std::uint16_t, std::uint16_t>{6, 4}));

  app.mode = AppMode::Scroll;
  const struct {
    std::size_t offset;
    std::uint16_t first_thumb_row;
    std::string top_line;
  } cases[] = {{50, 8, "51"}, {100, 0, "1"}, {1, 16, "100"}};
  for (const auto& c : cases) {
    app.scroll_offset = c.offset;
    const Drawn drawn = draw_once(app, 40, 24);
    EXPECT_EQ(row_text(drawn.buffer, 1, 1, c.top_line.size()), c.top_line) << c.offset;
    for (std::uint16_t r = 0; r < 20; ++r) {
      const toolkit::Cell& cell = drawn.buffer.at(38, static_cast<std::uint16_t>(1 + r));
      const bool thumb = r >= c.first_thumb_row && r < c.first_thumb_row + 3;
      EXPECT_EQ(cell.symbol, thumb ? "┃" : "│") << c.offset << " row " << r;
      EXPECT_EQ(cell.fg, thumb ? palette::amber : palette::faint);
      EXPECT_EQ(cell.bg, toolkit::Color{});
    }
    EXPECT_FALSE(drawn.cursor);  // no cursor outside the Normal mode
  }
  app.mode = AppMode::Normal;
  app.sidebar_focused = true;
  EXPECT_FALSE(draw_once(app, 40, 24).cursor);
  app.sidebar_focused = false;
  EXPECT_TRUE(draw_once(app, 40, 24).cursor);
  // A cursor outside the pane (the terminal shrank under the agent) is not placed.
  EXPECT_FALSE(draw_once(app, 6, 24).cursor);
  app.pty->kill();
}

TEST(DrawFrame, SidebarAndStatusRowsInTheirAreas) {
  App app(options_in("/work/repo"));
  app.telemetry = std::make_shared<session::SharedTelemetry>();
  app.telemetry->write([](session::TelemetryState& state) {
    state.model = "claude-opus-4-6";
    state.ctx_used = 50'000;
  });
  app.blueprint->replace(BlueprintDisplay{.name = "Checkout", .status = "active", .total_tasks = 4});
  // 120 columns: a sidebar of 36 from column 84, the pane to its left, the status rows below both.
  const Drawn wide = draw_once(app, 120, 30);
  EXPECT_EQ(row_text(wide.buffer, 0, 84, 1), "│");
  EXPECT_EQ(wide.buffer.at(84, 0).bg, palette::panel);
  EXPECT_EQ(row_text(wide.buffer, 1, 86, 12), "▾ Context 25");
  EXPECT_EQ(row_text(wide.buffer, 0, 83, 1), "╮");
  std::string all;
  for (std::uint16_t row = 0; row < 28; ++row) all += row_text(wide.buffer, row, 86, 33) + "\n";
  EXPECT_NE(all.find("Checkout"), std::string::npos) << all;
  EXPECT_NE(all.find("0/4 tasks"), std::string::npos) << all;
  EXPECT_EQ(row_text(wide.buffer, 28, 0, 18), " NORMAL  ●   opus ");
  EXPECT_EQ(wide.buffer.at(119, 28).bg, palette::bar);
  EXPECT_EQ(row_text(wide.buffer, 29, 0, 13), "  F3:feedback");
  // Collapsed and focused come from the App.
  app.sidebar_collapsed = {0};
  app.sidebar_focused = true;
  const Drawn folded = draw_once(app, 120, 30);
  EXPECT_EQ(row_text(folded.buffer, 1, 86, 9), "▸ Context");
  EXPECT_EQ(folded.buffer.at(84, 5).fg, palette::accent);
  EXPECT_EQ(row_text(folded.buffer, 29, 0, 14), "  Esc:terminal");
  // 80 columns: no sidebar; hidden: none either.
  app.sidebar_focused = false;
  const Drawn narrow = draw_once(app, 80, 24);
  EXPECT_EQ(row_text(narrow.buffer, 0, 79, 1), "╮");
  app.sidebar_visible = false;
  EXPECT_EQ(row_text(draw_once(app, 120, 30).buffer, 0, 119, 1), "╮");
  // 100 columns: the narrow sidebar (24) holds Context and Session only.
  app.sidebar_visible = true;
  app.sidebar_collapsed.clear();
  const Drawn hundred = draw_once(app, 100, 30);
  std::string panel;
  for (std::uint16_t row = 0; row < 28; ++row) panel += row_text(hundred.buffer, row, 78, 21) + "\n";
  EXPECT_NE(panel.find("▾ Session"), std::string::npos) << panel;
  EXPECT_EQ(panel.find("Git"), std::string::npos) << panel;
  EXPECT_EQ(panel.find("Checkout"), std::string::npos) << panel;
}

TEST(DrawFrame, TinyTerminalsDrawWithoutFault) {
  App app(options_in("/r"));
  app.otel_port = 4318;
  // Four rows: the main area keeps three, the status area is one row: the status bar alone.
  const Drawn four = draw_once(app, 40, 4);
  EXPECT_EQ(row_text(four.buffer, 3, 0, 8), " NORMAL ");
  for (const auto& [columns, rows] : std::vector<std::pair<std::uint16_t, std::uint16_t>>{
           {1, 1}, {2, 2}, {3, 5}, {81, 3}, {200, 1}, {5, 60}, {111, 6}, {0, 0}, {120, 0}, {0, 30}}) {
    const Drawn drawn = draw_once(app, columns, rows);
    EXPECT_EQ(drawn.buffer.area().width, columns);
  }
}

}  // namespace
}  // namespace vantrel::tui::ui
