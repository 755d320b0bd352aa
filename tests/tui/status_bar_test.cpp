// The two status rows drawn into an in-memory buffer on a clock the test moves: the badge, the
// dot and spinner, the clock, the figures, the cost flash, the key label, the hints of each mode,
// the plan's balance and the git part.

#include "tui/ui/status_bar.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tui/scripted_agent.hpp"
#include "tui/ui/draw.hpp"
#include "tui/ui/palette.hpp"

namespace vantrel::tui::ui {
namespace {

using namespace std::chrono_literals;
using test::ManualClock;
using test::ScriptedAgent;
using toolkit::Buffer;
using toolkit::Color;
using toolkit::Rect;

// Draws the status row and the hint row into one-line buffers and compares text, colours and
// modifiers with tables of expected values. The row tests build an App on a hand-moved clock and a
// fixed git answer from options(), set its fields directly or through with_telemetry(), and pass
// it to status_row() or hint_row(). The Row that comes back holds the drawn buffer for style
// checks and one symbol per column for text checks. Changes to the App or the clock must come
// before the draw, since a Row does not follow them.
AppOptions options(const ManualClock& clock, GitStatusSnapshot git = {}) {
  return AppOptions{.clock = clock.function(),
                    .working_directory = std::filesystem::path("/tmp/repo"),
                    .git_status = [git](const std::filesystem::path&) { return git; }};
}

// Pairs the buffer with its symbols, so a test can find a column by text and then read that cell's
// style. Text offsets count bytes and columns count cells: "●" takes three bytes but one column.
struct Row {
  Buffer buffer;
  std::vector<std::string> cells;  // one symbol per column
  std::string text() const {
    std::string all;
    for (const std::string& cell : cells) all += cell;
    return all;
  }
  std::string trimmed() const {
    // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the result is empty.
    // The Exit case of the hint row relies on this.
    const std::string all = text();
    return all.substr(0, all.find_last_not_of(' ') + 1);
  }
  // The first column whose text (from there on) starts with `needle`; -1 when none.
  int column_of(std::string_view needle) const {
    // Symbols are joined from each start until they hold at least as many bytes as the needle,
    // then tested as a prefix. In " NORMAL  ●   03:07" the time is found at column 13, although
    // its byte offset in text() is 15.
    for (std::size_t start = 0; start < cells.size(); ++start) {
      std::string tail;
      for (std::size_t i = start; i < cells.size() && tail.size() < needle.size(); ++i) tail += cells[i];
      if (tail.rfind(needle, 0) == 0) return static_cast<int>(start);
    }
    return -1;
  }
  // A -1 from column_of() would be cast to 65535, far outside the row, so a search that can miss
  // needs its result checked first.
  const toolkit::Cell& at(int column) const { return buffer.at(static_cast<std::uint16_t>(column), 0); }
};

Row status_row(const App& app, std::uint16_t width = 120) {
  Row row{Buffer(Rect{0, 0, width, 1}), {}};
  draw_status_bar(row.buffer, app, Rect{0, 0, width, 1});
  for (std::uint16_t column = 0; column < width; ++column) row.cells.push_back(row.buffer.at(column, 0).symbol);
  return row;
}

Row hint_row(const App& app, std::uint16_t width = 120) {
  Row row{Buffer(Rect{0, 0, width, 1}), {}};
  draw_hint_row(row.buffer, app, Rect{0, 0, width, 1});
  for (std::uint16_t column = 0; column < width; ++column) row.cells.push_back(row.buffer.at(column, 0).symbol);
  return row;
}

void with_telemetry(App& app, const std::function<void(session::TelemetryState&)>& fill) {
  if (!app.telemetry) app.telemetry = std::make_shared<session::SharedTelemetry>();
  app.telemetry->write(fill);
}

TEST(StatusBar, BadgesAndTheFrozenBadge) {
  ManualClock clock;
  App app(options(clock));
  // The last two cases set frozen in different modes and expect the same badge: frozen wins over
  // the mode for both text and colour.
  const struct {
    AppMode mode;
    bool frozen;
    std::string badge;
    Color background;
  } cases[] = {
      {AppMode::Normal, false, " NORMAL ", palette::accent},
      {AppMode::Help, false, " HELP ", palette::violet},
      {AppMode::Scroll, false, " SCROLL ", palette::amber},
      {AppMode::Feedback, false, " FEEDBACK ", palette::violet},
      {AppMode::Info, false, " INFO ", palette::violet},
      {AppMode::Share, false, " SHARE ", palette::violet},
      {AppMode::Palette, false, " PALETTE ", palette::violet},
      {AppMode::Exit, false, " EXIT ", palette::accent},
      {AppMode::Scroll, true, " FROZEN ", palette::amber},
      {AppMode::Help, true, " FROZEN ", palette::amber},
  };
  for (const auto& c : cases) {
    app.mode = c.mode;
    app.frozen = c.frozen;
    const Row row = status_row(app);
    EXPECT_EQ(row.text().substr(0, c.badge.size()), c.badge) << c.badge;
    for (std::size_t column = 0; column < c.badge.size(); ++column) {
      EXPECT_EQ(row.at(static_cast<int>(column)).bg, c.background) << c.badge;
      EXPECT_EQ(row.at(static_cast<int>(column)).fg, palette::bar) << c.badge;
      EXPECT_EQ(row.at(static_cast<int>(column)).modifiers, toolkit::bold) << c.badge;
    }
    // The cell just after the badge must be back on the bar's background, and column 119, the last
    // one, shows that the bar reaches the row's end.
    EXPECT_EQ(row.at(static_cast<int>(c.badge.size())).bg, palette::bar);
    EXPECT_EQ(row.at(119).bg, palette::bar);
  }
}

TEST(StatusBar, ClockAndPortWithoutFigures) {
  ManualClock clock;
  App app(options(clock));
  app.otel_port = 4318;
  // 187 s is 3 min 7 s. The later advance adds to it: 3,787 s is 1 h 3 min 7 s, which needs an
  // hour field.
  clock.advance(187s);
  const Row row = status_row(app);
  // The badge fills columns 0 to 7, the dot is at 9, the clock starts at 13 and the port at 20.
  // The spinner's place at 11 stays blank without a running agent, so the clock keeps its column.
  EXPECT_EQ(row.trimmed(), " NORMAL  ●   03:07  otel:4318");
  EXPECT_EQ(row.at(9).fg, palette::dim);  // the dot of an agent that is not running
  EXPECT_EQ(row.at(13).fg, palette::dim);
  EXPECT_EQ(row.at(20).fg, palette::dim);
  app.otel_port.reset();
  clock.advance(3600s);
  EXPECT_EQ(status_row(app).trimmed(), " NORMAL  ●   01:03:07");
}

TEST(StatusBar, ModelContextAndCost) {
  // The window is 1M when the model name carries "[1m]" or the long-context flag is set, otherwise
  // 200K. So 850,000 tokens give 85% or 425%: the share is not capped at 100. 999 of 200,000 is
  // 0.4995%, shown as 0%. Zero tokens and a zero cost leave their parts out. The colour is still
  // dim at 80% and amber at 85%.
  const struct {
    std::optional<std::string> model;
    bool long_context;
    std::uint64_t used;
    std::optional<double> cost;
    std::string figures;  // after the dot and the spinner's three spaces
    std::optional<Color> context_colour;
  } cases[] = {
      {"claude-opus-4-6[1m]", false, 850'000, std::nullopt, "opus 00:10  ctx 850K/1M (85%)", palette::amber},
      {"claude-opus-4-6", false, 850'000, std::nullopt, "opus 00:10  ctx 850K/200K (425%)", palette::amber},
      {std::nullopt, true, 850'000, std::nullopt, "00:10  ctx 850K/1M (85%)", palette::amber},
      {"vendor/claude-sonnet-4-5", false, 160'000, 1.234, "sonnet 00:10  ctx 160K/200K (80%)  $1.23", palette::dim},
      {"claude-haiku", false, 0, 0.0, "haiku 00:10", std::nullopt},
      {"x/Unknown-Model", false, 999, 12.0, "Unknown-Model 00:10  ctx 999/200K (0%)  $12.00", palette::dim},
  };
  for (const auto& c : cases) {
    ManualClock clock;
    App app(options(clock));
    with_telemetry(app, [&](session::TelemetryState& state) {
      state.model = c.model;
      state.long_context_model = c.long_context;
      state.ctx_used = c.used;
      state.cost_usd = c.cost;
    });
    clock.advance(10s);
    const Row row = status_row(app);
    EXPECT_EQ(row.trimmed(), " NORMAL  ●   " + c.figures) << c.figures;
    // With a model, its name takes column 13 in front of the clock; without one the clock itself
    // starts there, so the style check applies only here.
    if (c.model) {
      EXPECT_EQ(row.at(13).fg, palette::bright);
      EXPECT_EQ(row.at(13).modifiers, toolkit::bold);
    }
    const int ctx = row.column_of(" ctx ");
    if (c.context_colour) {
      ASSERT_GE(ctx, 0) << c.figures;
      EXPECT_EQ(row.at(ctx + 1).fg, *c.context_colour) << c.figures;
    } else {
      EXPECT_EQ(ctx, -1);
    }
    // No cost_changed_at is set in this test, so the amount has its resting style, amber without
    // bold.
    if (const int cost = row.column_of(" $"); cost >= 0) {
      EXPECT_EQ(row.at(cost + 1).fg, palette::amber);
      EXPECT_EQ(row.at(cost + 1).modifiers, 0);
    }
  }
}

TEST(StatusBar, CostFlash) {
  // The numbers follow fade = (1 - ms / 800)² and p = 0.5 + 0.5 · sin(2π · ms / 800). At 100 ms
  // the fade is 0.875² = 0.766. At 799 ms p is back near 0.5, but the fade is almost 0 and the
  // colour is plain amber, so the fade ends the flash. Bold stops before the colour does: at 500
  // ms the colour is still mixed but no longer bold.
  const struct {
    std::chrono::milliseconds since;
    Color colour;
    bool bold;
  } cases[] = {
      {0ms, Color::rgb(255, 219, 166), true},     // p = 0.5, fade 1
      {100ms, Color::rgb(255, 244, 228), true},   // fade 0.766, p = 0.854
      {500ms, Color::rgb(255, 193, 103), false},  // fade 0.14, p = 0.146
      {600ms, palette::amber, false},             // fade 0.0625
      {799ms, palette::amber, false},
      {800ms, palette::amber, false},
      {5s, palette::amber, false},
      {-50ms, Color::rgb(255, 219, 166), true},  // a clock before the change counts as 0, pulse in the middle
  };
  for (const auto& c : cases) {
    ManualClock clock;
    App app(options(clock));
    with_telemetry(app, [](session::TelemetryState& state) { state.cost_usd = 0.5; });
    app.cost_changed_at = *clock.now;
    clock.advance(c.since);
    const Row row = status_row(app);
    const int cost = row.column_of(" $0.50 ");
    ASSERT_GE(cost, 0) << c.since.count();
    EXPECT_EQ(row.at(cost + 1).fg, c.colour) << c.since.count();
    EXPECT_EQ(row.at(cost + 1).modifiers, c.bold ? toolkit::bold : 0) << c.since.count();
  }
}

TEST(StatusBar, KeyLabelForAMomentAndARowTooNarrow) {
  ManualClock clock;
  App app(options(clock));
  app.set_key_label("F12 s");
  const struct {
    std::chrono::milliseconds at;
    bool shown;
  } cases[] = {{0ms, true}, {1499ms, true}, {1500ms, false}, {60s, false}};
  for (const auto& c : cases) {
    *clock.now = app.last_key_label->at + c.at;
    const Row row = status_row(app, 60);
    // In 60 columns the label " F12 s " fills 53 to 59, so its first letter sits at 54. The limit
    // is exclusive: 1,499 ms still shows it, 1,500 ms does not.
    EXPECT_EQ(row.text().ends_with(" F12 s "), c.shown) << c.at.count();
    if (c.shown) {
      EXPECT_EQ(row.at(54).fg, palette::accent);
      EXPECT_EQ(row.at(54).modifiers, toolkit::bold);
    }
  }
  // A clock before the label's time cannot tell its age: shown.
  *clock.now = app.last_key_label->at - 1s;
  EXPECT_TRUE(status_row(app, 60).text().ends_with(" F12 s "));
  // A left part wider than the row: no padding, the right part is pushed out and cut.
  *clock.now = app.last_key_label->at;
  app.otel_port = 4318;
  // The left part needs 29 columns, of which 24 fit. The label has age 0 and would be due, yet the
  // left part has priority and nothing of the label appears.
  EXPECT_EQ(status_row(app, 24).text(), " NORMAL  ●   00:00  otel");
}

TEST(StatusBar, DotAndSpinnerOfARunningAgent) {
  // A real child process is needed, since the dot and spinner animate only for a running agent.
  // Its sleep just has to outlast the test; the animation runs on the manual clock.
  const ScriptedAgent agent("sleep 30");
  ManualClock clock;
  App app(options(clock));
  app.agent_env = agent.env();
  app.spawn_agent(40, 10);
  ASSERT_TRUE(app.pty && !app.pty->has_exited());
  // Both animations depend on the time since the session start. The spinner has ten frames of 80
  // ms, so step 18 wraps to frame 8. The dot's pulse repeats after 2,000 ms between the colours at
  // p = 0 and p = 1; halfway, green is 153.5 and is drawn as 153.
  const struct {
    std::chrono::milliseconds since;
    std::string frame;
    Color dot;
  } cases[] = {
      {0ms, "⠋", Color::rgb(71, 153, 78)},        // frame 0; p = 0.5
      {500ms, "⠦", Color::rgb(102, 187, 106)},    // 500 / 80 = 6; p = 1
      {1500ms, "⠇", Color::rgb(40, 120, 50)},     // 18 → frame 8; p = 0
      {187'000ms, "⠧", Color::rgb(71, 153, 78)},  // 2,337 → frame 7; 187,000 mod 2,000 = 1,000: p = 0.5
  };
  const auto started = app.session_started_at;
  for (const auto& c : cases) {
    *clock.now = started + c.since;
    const Row row = status_row(app);
    EXPECT_EQ(row.cells[9], "●");
    EXPECT_EQ(row.at(9).fg, c.dot) << c.since.count();
    EXPECT_EQ(row.cells[10] + row.cells[11] + row.cells[12], " " + c.frame + " ") << c.since.count();
    EXPECT_EQ(row.at(11).fg, palette::dim);
  }
  // A clock before the start: the first frame and the pulse's middle.
  *clock.now = started - 1s;
  EXPECT_EQ(status_row(app).cells[11], "⠋");
  EXPECT_EQ(status_row(app).at(9).fg, Color::rgb(71, 153, 78));
  // At 500 ms a running agent's dot is at its brightest; with false it is dim even there.
  EXPECT_EQ(status_dot(started, false, started + 500ms).style.fg, palette::dim);
  app.pty->kill();
}

TEST(HintRow, KeysOfEachMode) {
  ManualClock clock;
  App app(options(clock));
  // In Normal mode a focused sidebar replaces the whole set of hints, and F2:open needs a session
  // id. Exit has no hints, but its row is still painted in the bar's colour.
  const struct {
    AppMode mode;
    bool sidebar_focused;
    bool session;
    std::string left;
  } cases[] = {
      {AppMode::Normal, false, false, "  F3:feedback  F1:help  ^W:restart  ^Q:quit"},
      {AppMode::Normal, false, true, "  F3:feedback  F1:help  F2:open  ^W:restart  ^Q:quit"},
      {AppMode::Normal, true, true, "  Esc:terminal  1-6:toggle  Enter:expand"},
      {AppMode::Help, false, false, "  Esc:close  F1:close"},
      {AppMode::Scroll, false, false, "  Esc:exit  PgUp:up  PgDn:down  Home:top  End:bottom"},
      {AppMode::Feedback, false, false, "  Enter:send  Esc:cancel"},
      {AppMode::Info, false, false, "  Esc:close  i:close"},
      {AppMode::Share, false, false, "  ←→:option  Tab:field  Enter:share  Esc:cancel"},
      {AppMode::Palette, false, false, "  Esc:close  Enter:select  ↑↓:navigate"},
      {AppMode::Exit, false, false, ""},
  };
  for (const auto& c : cases) {
    app.mode = c.mode;
    app.sidebar_focused = c.sidebar_focused;
    app.session_id = c.session ? std::optional<std::string>("s1") : std::nullopt;
    const Row row = hint_row(app);
    // The scroll view's right part is its position (0 lines up); the others have none here.
    const std::string right = c.mode == AppMode::Scroll ? "0 lines up" : "";
    // The right part stops one column before the edge: the 10 characters of "0 lines up" and one
    // blank make the 11. The scroll hints are 52 characters long, which leaves 120 - 52 - 11 = 57
    // blanks between. left.size() counts bytes, which equal columns here because the scroll hints
    // are ASCII.
    EXPECT_EQ(row.trimmed(), c.left + (right.empty() ? "" : std::string(120 - c.left.size() - 11, ' ') + right))
        << c.left;
    if (!c.left.empty()) {
      EXPECT_EQ(row.at(2).fg, palette::dim);
      EXPECT_EQ(row.at(2).modifiers, toolkit::bold);  // the key
      EXPECT_EQ(row.at(row.column_of(":")).modifiers, 0);
    }
    for (int column = 0; column < 120; ++column) ASSERT_EQ(row.at(column).bg, palette::bar) << column;
  }
  app.mode = AppMode::Scroll;
  app.scroll_offset = 42;
  app.plan_info = types::api::PlanInfo{.plan_name = "Pro"};
  const Row scroll = hint_row(app);
  EXPECT_TRUE(scroll.text().ends_with("42 lines up ")) << scroll.text();  // and nothing of the plan
  EXPECT_EQ(scroll.column_of("Pro"), -1);
  EXPECT_EQ(scroll.at(scroll.column_of("42")).fg, palette::amber);
}

TEST(HintRow, PlanBalanceGitAndTerminalAdvice) {
  using types::api::PlanInfo;
  // The colour follows the share of the allocation that is left: red and bold at 0 or below, amber
  // at 15% and 20%, green at 50% and beyond the allocation. Without an allocation there is no
  // share to judge, so a positive balance is amber and no slash is drawn. A free plan without one
  // shows its name alone, even with 500 tokens. A negative balance is printed as 0.
  const struct {
    std::string name;
    std::optional<PlanInfo> plan;
    std::string right;
    std::optional<Color> balance_colour;
    bool bold = false;
  } cases[] = {
      {"negative", PlanInfo{.plan_name = "Pro", .token_balance = -5, .monthly_allocation = 1000}, "Pro 0/1,000",
       palette::red, true},
      {"zero", PlanInfo{.plan_name = "Pro", .token_balance = 0}, "Pro 0", palette::red, true},
      {"15 %", PlanInfo{.plan_name = "Pro", .token_balance = 150, .monthly_allocation = 1000}, "Pro 150/1,000",
       palette::amber},
      {"20 %", PlanInfo{.plan_name = "Pro", .token_balance = 200, .monthly_allocation = 1000}, "Pro 200/1,000",
       palette::amber},
      {"50 %", PlanInfo{.plan_name = "Pro", .token_balance = 500, .monthly_allocation = 1000}, "Pro 500/1,000",
       palette::green},
      {"above the allocation", PlanInfo{.plan_name = "Pro", .token_balance = 5000, .monthly_allocation = 1000},
       "Pro 5,000/1,000", palette::green},
      {"no allocation", PlanInfo{.plan_name = "Team", .token_balance = 1234567}, "Team 1,234,567", palette::amber},
      {"free without allocation", PlanInfo{.plan_name = "Free", .is_free = true, .token_balance = 500}, "Free",
       std::nullopt},
      {"free with allocation",
       PlanInfo{.plan_name = "Free", .is_free = true, .token_balance = 500, .monthly_allocation = 10'000},
       "Free 500/10,000", palette::amber},
      {"no name, no balance", PlanInfo{}, "Unknown", std::nullopt},
      {"huge balance", PlanInfo{.plan_name = "P", .token_balance = INT64_MAX}, "P 9,223,372,036,854,775,807",
       palette::amber},
  };
  for (const auto& c : cases) {
    ManualClock clock;
    App app(options(clock));
    app.plan_info = c.plan;
    const Row row = hint_row(app);
    EXPECT_TRUE(row.text().ends_with(" " + c.right + " ")) << c.name << ": " << row.text();
    const int name = row.column_of(c.right);
    ASSERT_GE(name, 0) << c.name;
    EXPECT_EQ(row.at(name).fg, palette::dim) << c.name;
    if (c.balance_colour) {
      // The balance starts after the first blank of the right part: for "Pro 150/1,000" that is 3
      // + 1 columns past the name. A byte offset works as a column here because these texts are
      // ASCII.
      const int balance = name + static_cast<int>(c.right.find(' ')) + 1;
      EXPECT_EQ(row.at(balance).fg, *c.balance_colour) << c.name;
      EXPECT_EQ(row.at(balance).modifiers, c.bold ? toolkit::bold : 0) << c.name;
      // The Normal hints on the left contain no slash, so the first one found belongs to the plan.
      if (const int slash = row.column_of("/"); slash >= 0) EXPECT_EQ(row.at(slash).fg, palette::dim) << c.name;
    }
  }

  ManualClock clock;
  App app(options(clock, GitStatusSnapshot{.branch = "main", .dirty = true}));
  app.plan_info = PlanInfo{.plan_name = "Pro", .token_balance = 500, .monthly_allocation = 1000};
  // This text switches the advice on but is not what the row draws: the row has a shorter wording
  // of its own.
  app.terminal_warning = "Apple Terminal has limited TUI support. Try another";
  const Row row = hint_row(app);
  EXPECT_TRUE(row.text().ends_with("⚠ Try Ghostty, iTerm2, or Warp Pro 500/1,000 \xee\x82\xa0 main* ")) << row.text();
  EXPECT_EQ(row.at(row.column_of("⚠")).fg, palette::amber);
  EXPECT_EQ(row.at(row.column_of("main")).fg, palette::accent);
  EXPECT_EQ(row.at(row.column_of("*")).fg, palette::amber);
  // The advice belongs to the Normal mode with the terminal focused.
  app.sidebar_focused = true;
  EXPECT_EQ(hint_row(app).column_of("⚠"), -1);
  app.sidebar_focused = false;
  app.mode = AppMode::Help;
  EXPECT_EQ(hint_row(app).column_of("⚠"), -1);
  // Help mode drops the advice but keeps the branch, so the two are decided separately.
  EXPECT_GE(hint_row(app).column_of("main*"), 0);
  // Clean tree: no "*"; no branch: no git part.
  app.git = GitStatusSnapshot{.branch = "dev", .dirty = false};
  EXPECT_TRUE(hint_row(app).text().ends_with("/1,000 \xee\x82\xa0 dev "));
  app.git = GitStatusSnapshot{};
  EXPECT_TRUE(hint_row(app).text().ends_with("Pro 500/1,000 "));
}

TEST(StatusFormat, Thousands) {
  // 999 and 1,000 sit on either side of the first separator. The largest 64-bit value would come
  // out wrong if it passed through a signed type.
  const struct {
    std::uint64_t value;
    std::string text;
  } cases[] = {{0, "0"},
               {999, "999"},
               {1000, "1,000"},
               {12345, "12,345"},
               {1234567, "1,234,567"},
               {100000, "100,000"},
               {UINT64_MAX, "18,446,744,073,709,551,615"}};
  for (const auto& c : cases) EXPECT_EQ(format_thousands(c.value), c.text);
}

}  // namespace
}  // namespace vantrel::tui::ui
