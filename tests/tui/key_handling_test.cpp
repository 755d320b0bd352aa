// What the interface does with a key before the agent sees it: the confirmation, the F12 leader,
// function keys and Control shortcuts, the overlays' key maps, the focused sidebar, arrows that
// are always keys, the scroll view, the wheel and mouse reports for the agent; the palette's
// actions, freeze, copying, restart, share and feedback.

#include "tui/app/key_handling.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <thread>

#include "output/terminal_escapes.hpp"
#include "test_input.hpp"
#include "text/rfc3339.hpp"
#include "tui/app/encode_key.hpp"
#include "tui/scripted_agent.hpp"

namespace vantrel::tui {
namespace {

using test::character;
using test::function;
using test::key;

using namespace std::chrono_literals;
using test::ManualClock;
using test::pump_until;
using test::ScriptedAgent;
using toolkit::KeyCode;
using toolkit::KeyEvent;

// Scripted terminal input: the events already waiting, and the terminal's size.
struct ScriptedSource final : KeySource {
  std::deque<toolkit::Event> waiting;
  std::optional<toolkit::TerminalSize> size = toolkit::TerminalSize{120, 30};
  bool event_waiting() override { return !waiting.empty(); }
  std::optional<toolkit::Event> read_event() override {
    if (waiting.empty()) return std::nullopt;
    toolkit::Event event = std::move(waiting.front());
    waiting.pop_front();
    return event;
  }
  std::optional<toolkit::TerminalSize> terminal_size() override { return size; }
};

constexpr KeyOutcome consumed = KeyOutcome::Consumed;
constexpr KeyOutcome passed = KeyOutcome::NotConsumed;

class KeyHandling : public ::testing::Test {
 protected:
  ManualClock clock;
  std::vector<std::string> opened;
  std::vector<std::string> feedback;
  bool reporting = true;
  App app{AppOptions{.clock = clock.function(),
                     .working_directory = std::filesystem::path("/tmp/my-repo"),
                     .git_status = [](const std::filesystem::path&) { return GitStatusSnapshot{}; },
                     .open_url =
                         [this](std::string_view address) {
                           opened.emplace_back(address);
                           return true;
                         },
                     .send_feedback =
                         [this](std::string_view text) {
                           if (!reporting) return false;
                           feedback.emplace_back(text);
                           return true;
                         }}};
  ScriptedSource source;
  InputGestures gestures;

  KeyOutcome press(const KeyEvent& k) { return handle_key(app, k, gestures, source); }
  void type(std::u32string_view text) {
    for (const char32_t c : text) press(character(c));
  }
  // An agent with `lines` numbered lines, most of them in the history of a 20-row screen.
  void start_agent_with_history(int lines, ScriptedAgent& agent) {
    app.agent_launch.env = agent.env();
    app.spawn_agent(38, 20);
    ASSERT_TRUE(pump_until(app, [&] { return app.pty->scrollback() == static_cast<std::size_t>(lines - 19); }));
  }
};

TEST_F(KeyHandling, LeaderKeys) {
  // F12 then x: the leader is over and x goes to the agent.
  EXPECT_EQ(press(function(12)), consumed);
  EXPECT_TRUE(app.leader_pending);
  EXPECT_EQ(app.last_key_label->text, "F12...");
  EXPECT_EQ(press(character(U'x')), passed);
  EXPECT_FALSE(app.leader_pending);
  EXPECT_FALSE(app.leader_at);
  // F12 then Esc: nothing reaches the agent.
  press(function(12));
  EXPECT_EQ(press(key(KeyCode::Esc)), consumed);
  EXPECT_FALSE(app.leader_pending);
  // F12 then F12: the second goes to the agent as ESC[24~.
  press(function(12));
  EXPECT_EQ(press(function(12)), passed);
  EXPECT_FALSE(app.leader_pending);
  EXPECT_EQ(encode_key(function(12)), "\x1b[24~");
  // Pending for 1,999 ms it still holds; at 2,000 ms it is cancelled and s goes to the agent.
  press(function(12));
  clock.advance(1999ms);
  EXPECT_FALSE(app.expire_leader());
  clock.advance(1ms);
  EXPECT_TRUE(app.expire_leader());
  EXPECT_EQ(press(character(U's')), passed);
  EXPECT_EQ(app.mode, AppMode::Normal);

  // The leader commands, upper or lower case alike, with their labels.
  const struct {
    KeyEvent key;
    AppMode mode;
    ConfirmKind confirm;
    std::string label;
  } cases[] = {
      {character(U'h'), AppMode::Help, ConfirmKind::None, "F12 h"},
      {character(U'?'), AppMode::Help, ConfirmKind::None, "F12 h"},
      {character(U'C'), AppMode::Feedback, ConfirmKind::None, "F12 c"},
      {character(U'i'), AppMode::Info, ConfirmKind::None, "F12 i"},
      {character(U'P'), AppMode::Palette, ConfirmKind::None, "F12 p"},
      {character(U's'), AppMode::Share, ConfirmKind::None, "F12 s"},
      {character(U'q'), AppMode::Normal, ConfirmKind::Quit, "F12 q"},
      {character(U'd'), AppMode::Normal, ConfirmKind::None, "F12 d"},
      {key(KeyCode::Tab), AppMode::Normal, ConfirmKind::None, "F12 Tab"},
  };
  for (const auto& c : cases) {
    app.mode = AppMode::Normal;
    app.confirm = ConfirmKind::None;
    press(function(12));
    EXPECT_EQ(press(c.key), consumed) << c.label;
    EXPECT_EQ(app.mode, c.mode) << c.label;
    EXPECT_EQ(app.confirm, c.confirm) << c.label;
    EXPECT_EQ(app.last_key_label->text, c.label);
  }
  // d without a dashboard link opens nothing; with one it goes to the opener.
  EXPECT_TRUE(opened.empty());
  app.dashboard_url = "https://app.example.test/s/1";
  press(function(12));
  press(character(U'd'));
  EXPECT_EQ(opened, std::vector<std::string>{"https://app.example.test/s/1"});
  // Tab focuses the sidebar only when it is visible.
  EXPECT_TRUE(app.sidebar_focused);  // from the Tab case above
  app.sidebar_focused = false;
  app.sidebar_visible = false;
  press(function(12));
  press(key(KeyCode::Tab));
  EXPECT_FALSE(app.sidebar_focused);
  // c opens feedback only from the Normal mode.
  app.mode = AppMode::Info;
  press(function(12));
  EXPECT_EQ(press(character(U'c')), consumed);
  EXPECT_EQ(app.mode, AppMode::Info);
}

TEST_F(KeyHandling, ConfirmationTakesEveryKey) {
  press(character(U'q', toolkit::control));
  ASSERT_EQ(app.confirm, ConfirmKind::Quit);
  EXPECT_EQ(app.last_key_label->text, "Ctrl+Q");
  for (const KeyEvent& other : {character(U'a'), function(1), function(12), character(U'k', toolkit::control),
                                key(KeyCode::Up), key(KeyCode::Tab), character(U'q', toolkit::control)}) {
    EXPECT_EQ(press(other), consumed);
    EXPECT_EQ(app.confirm, ConfirmKind::Quit);
    EXPECT_EQ(app.mode, AppMode::Normal);
    EXPECT_FALSE(app.leader_pending);
  }
  const struct {
    KeyEvent key;
    bool quits;
  } answers[] = {{character(U'n'), false}, {character(U'N'), false}, {key(KeyCode::Esc), false},
                 {character(U'y'), true},  {character(U'Y'), true},  {key(KeyCode::Enter), true}};
  for (const auto& answer : answers) {
    app.should_quit = false;
    app.confirm = ConfirmKind::Quit;
    EXPECT_EQ(press(answer.key), consumed);
    EXPECT_EQ(app.confirm, ConfirmKind::None);
    EXPECT_EQ(app.should_quit, answer.quits);
  }
  // Control+\ asks the same; Control+W asks to restart; both work over an overlay.
  app.should_quit = false;
  app.mode = AppMode::Help;
  press(character(U'\\', toolkit::control));
  EXPECT_EQ(app.confirm, ConfirmKind::Quit);
  EXPECT_EQ(app.last_key_label->text, "Ctrl+\\");
  press(key(KeyCode::Esc));
  EXPECT_EQ(app.mode, AppMode::Help);  // the Esc closed the confirmation, not the help
  press(character(U'W', toolkit::control));
  EXPECT_EQ(app.confirm, ConfirmKind::Restart);
}

TEST_F(KeyHandling, FunctionKeysAndOverlayKeyMaps) {
  EXPECT_EQ(press(function(1)), consumed);
  EXPECT_EQ(app.mode, AppMode::Help);
  EXPECT_EQ(press(character(U'x')), consumed);  // the help takes every key
  EXPECT_EQ(press(function(1)), consumed);
  EXPECT_EQ(app.mode, AppMode::Normal);
  // F3 opens feedback in Normal only; elsewhere it is an ordinary key of the mode.
  app.feedback_text = "old";
  app.feedback_notice = TimedText{"Sent! Thank you.", app.now()};
  EXPECT_EQ(press(function(3)), consumed);
  EXPECT_EQ(app.mode, AppMode::Feedback);
  EXPECT_EQ(app.feedback_text, "");
  EXPECT_FALSE(app.feedback_notice);
  app.mode = AppMode::Info;
  EXPECT_EQ(press(function(3)), consumed);
  EXPECT_EQ(app.mode, AppMode::Info);
  EXPECT_EQ(press(character(U'I')), consumed);
  EXPECT_EQ(app.mode, AppMode::Normal);
  // Other function keys go to the agent in Normal.
  EXPECT_EQ(press(function(5)), passed);
  // Ctrl+K opens the palette from any overlay, with a fresh query.
  app.mode = AppMode::Share;
  app.palette.query = "zz";
  app.palette.refilter();
  EXPECT_EQ(press(character(U'K', toolkit::control)), consumed);
  EXPECT_EQ(app.mode, AppMode::Palette);
  EXPECT_EQ(app.palette.query, "");
  EXPECT_EQ(app.palette.shown.size(), 11u);
  // F2 opens the dashboard.
  app.mode = AppMode::Normal;
  app.dashboard_url = "https://app.example.test/d";
  EXPECT_EQ(press(function(2)), consumed);
  EXPECT_EQ(opened.size(), 1u);
}

TEST_F(KeyHandling, ArrowsAreAlwaysKeysAndTheScrollViewTakesItsOwn) {
  ScriptedAgent agent("seq 1 60; sleep 30");
  start_agent_with_history(60, agent);  // 41 lines of history
  // Up and Down go to the agent however they come: alone, with more waiting, a millisecond apart.
  // Nothing waiting is read ahead or swallowed.
  source.waiting = {key(KeyCode::Up), key(KeyCode::Up), key(KeyCode::Down)};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(press(key(KeyCode::Up)), passed);
    clock.advance(1ms);
    EXPECT_EQ(press(key(KeyCode::Down)), passed);
  }
  EXPECT_EQ(source.waiting.size(), 3u);
  EXPECT_EQ(app.mode, AppMode::Normal);
  EXPECT_EQ(app.scroll_offset, 0u);
  for (const toolkit::KeyModifiers m : {toolkit::control, toolkit::alt, toolkit::shift}) {
    EXPECT_EQ(press(key(KeyCode::Up, m)), passed);
  }
  // In the scroll view Down at 5 → 4, at 1 → Normal.
  app.mode = AppMode::Scroll;
  clock.advance(1s);
  app.scroll_offset = 5;
  EXPECT_EQ(press(key(KeyCode::Down)), consumed);
  EXPECT_EQ(app.scroll_offset, 4u);
  EXPECT_EQ(app.mode, AppMode::Scroll);
  clock.advance(1s);
  app.scroll_offset = 1;
  EXPECT_EQ(press(key(KeyCode::Down)), consumed);
  EXPECT_EQ(app.scroll_offset, 0u);
  EXPECT_EQ(app.mode, AppMode::Normal);
  // In the scroll view a Down 20 ms after an Up is ignored, 60 ms after it is taken.
  app.mode = AppMode::Scroll;
  app.scroll_offset = 10;
  clock.advance(1s);
  press(key(KeyCode::Up));
  EXPECT_EQ(app.scroll_offset, 11u);
  clock.advance(20ms);
  EXPECT_EQ(press(key(KeyCode::Down)), consumed);
  EXPECT_EQ(app.scroll_offset, 11u);
  clock.advance(40ms);
  press(key(KeyCode::Down));
  EXPECT_EQ(app.scroll_offset, 10u);
  // Home goes to the oldest line, PageUp/PageDown by half a page, End back to Normal.
  app.page_rows = 20;
  press(key(KeyCode::Home));
  EXPECT_EQ(app.scroll_offset, 41u);
  press(key(KeyCode::PageDown));
  EXPECT_EQ(app.scroll_offset, 31u);
  app.scroll_offset = 35;
  press(key(KeyCode::PageUp));
  EXPECT_EQ(app.scroll_offset, 41u);  // capped by the history held
  app.scroll_offset = 10;
  press(key(KeyCode::PageDown));
  EXPECT_EQ(app.mode, AppMode::Normal);
  EXPECT_EQ(app.scroll_offset, 0u);
  // A letter in the scroll view leaves it and goes to the agent.
  app.mode = AppMode::Scroll;
  app.scroll_offset = 7;
  EXPECT_EQ(press(character(U'a')), passed);
  EXPECT_EQ(app.mode, AppMode::Normal);
  EXPECT_EQ(app.scroll_offset, 0u);
  // Shift+PageUp with a page of 24 rows: 12 lines back; Shift+Home: to the top.
  app.page_rows = 24;
  EXPECT_EQ(press(key(KeyCode::PageUp, toolkit::shift)), consumed);
  EXPECT_EQ(app.mode, AppMode::Scroll);
  EXPECT_EQ(app.scroll_offset, 12u);
  EXPECT_EQ(app.last_key_label->text, "S+PgUp");
  press(key(KeyCode::Esc));
  EXPECT_EQ(press(key(KeyCode::Home, toolkit::shift)), consumed);
  EXPECT_EQ(app.scroll_offset, 41u);
  press(key(KeyCode::Esc));
  // With Control or Alt as well, those chords are the agent's.
  EXPECT_EQ(press(key(KeyCode::PageUp, toolkit::shift | toolkit::control)), passed);
  EXPECT_EQ(app.mode, AppMode::Normal);
  app.pty->kill();
}

toolkit::MouseEvent mouse(toolkit::MouseKind kind, std::uint16_t column, std::uint16_t row, std::uint8_t button = 0) {
  return toolkit::MouseEvent{.kind = kind, .button = button, .column = column, .row = row};
}

TEST_F(KeyHandling, TheWheelScrollsTheHistoryOfAnAgentThatDoesNotTakeTheMouse) {
  ScriptedAgent agent("seq 1 60; sleep 30");
  start_agent_with_history(60, agent);
  using toolkit::MouseKind;
  // 120 × 30 with the sidebar: the agent's pane is columns 0 to 83, its cells 1 to 82.
  handle_mouse(app, mouse(MouseKind::WheelUp, 10, 5), source);
  EXPECT_EQ(app.mode, AppMode::Scroll);
  EXPECT_EQ(app.scroll_offset, 3u);
  handle_mouse(app, mouse(MouseKind::WheelUp, 82, 1), source);
  EXPECT_EQ(app.scroll_offset, 6u);
  handle_mouse(app, mouse(MouseKind::WheelDown, 10, 5), source);
  EXPECT_EQ(app.scroll_offset, 3u);
  handle_mouse(app, mouse(MouseKind::WheelDown, 10, 5), source);
  EXPECT_EQ(app.scroll_offset, 0u);
  EXPECT_EQ(app.mode, AppMode::Normal);
  // Over the sidebar, the frame or the status rows, under an overlay, or a click: nothing moves.
  for (const auto& [column, row] : {std::pair{100, 5}, {83, 5}, {0, 5}, {10, 29}}) {
    handle_mouse(app, mouse(MouseKind::WheelUp, column, row), source);
    EXPECT_EQ(app.mode, AppMode::Normal) << column << "," << row;
  }
  app.mode = AppMode::Help;
  handle_mouse(app, mouse(MouseKind::WheelUp, 10, 5), source);
  EXPECT_EQ(app.mode, AppMode::Help);
  app.mode = AppMode::Normal;
  handle_mouse(app, mouse(MouseKind::Press, 10, 5, 1), source);
  EXPECT_EQ(app.mode, AppMode::Normal);
  EXPECT_EQ(app.scroll_offset, 0u);
  app.pty->kill();
}

TEST_F(KeyHandling, MouseReportsReachAnAgentThatAskedInItsEncodingAndCells) {
  testing::TempDir dir;
  const std::filesystem::path log = dir.path() / "read";
  using toolkit::MouseKind;
  const struct {
    std::string modes;
    std::vector<toolkit::MouseEvent> events;
    std::string expected;
  } cases[] = {
      // SGR with drags: press, a drag out over the sidebar clamped to the pane's last column, the
      // release there, a wheel turn, and a move without a button (not asked for: not sent).
      {"\e[?1002h\e[?1006h",
       {mouse(MouseKind::Press, 5, 3, 1), mouse(MouseKind::Drag, 100, 3, 1), mouse(MouseKind::Release, 100, 3, 1),
        mouse(MouseKind::WheelUp, 5, 3), mouse(MouseKind::Move, 6, 3)},
       "\x1b[<0;5;3M\x1b[<32;82;3M\x1b[<0;82;3m\x1b[<64;5;3M"},
      // All motion, in SGR: the move is sent; a move over the sidebar is not.
      {"\e[?1003h\e[?1006h", {mouse(MouseKind::Move, 6, 3), mouse(MouseKind::Move, 100, 3)}, "\x1b[<35;6;3M"},
      // The classic encoding: 32 + the code, 32 + the column, 32 + the row (from 1).
      {"\e[?1000h",
       {mouse(MouseKind::Press, 5, 3, 3), mouse(MouseKind::WheelDown, 5, 3)},
       "\x1b[M\x22\x25\x23\x1b[Ma\x25\x23"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(log);
    ScriptedAgent agent("stty raw -echo; printf '" + c.modes + "ready'; exec cat > " + log.string());
    app.agent_launch.env = agent.env();
    app.spawn_agent(82, 26);
    ASSERT_TRUE(pump_until(app, [&] { return app.pty->mouse_tracking() != pty::MouseTracking::None; })) << c.modes;
    for (const toolkit::MouseEvent& event : c.events) handle_mouse(app, event, source);
    EXPECT_EQ(app.mode, AppMode::Normal);
    std::string read;
    for (int i = 0; i < 200 && read.size() < c.expected.size(); ++i) {
      std::this_thread::sleep_for(10ms);
      std::ifstream in(log, std::ios::binary);
      read.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::this_thread::sleep_for(50ms);
    std::ifstream in(log, std::ios::binary);
    read.assign(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(read, c.expected) << c.modes;
    app.pty->kill();
  }
}

TEST_F(KeyHandling, FeedbackBox) {
  press(function(3));
  // 499 characters, then a two-byte one is the 500th, a 501st is refused.
  for (int i = 0; i < 499; ++i) press(character(U'a'));
  press(character(U'é'));
  EXPECT_EQ(app.feedback_text.size(), 501u);
  press(character(U'b'));
  EXPECT_EQ(app.feedback_text.size(), 501u);
  EXPECT_EQ(app.feedback_text.substr(497), "aaé");
  // Backspace over the two-byte character removes it whole.
  press(key(KeyCode::Backspace));
  EXPECT_EQ(app.feedback_text, std::string(499, 'a'));
  EXPECT_EQ(app.feedback_cursor, 499u);
  // Editing at the cursor over multi-byte characters.
  app.open_feedback();
  type(U"h€llo");
  press(key(KeyCode::Home));
  press(key(KeyCode::Right));
  press(key(KeyCode::Delete));
  EXPECT_EQ(app.feedback_text, "hllo");
  press(key(KeyCode::Left));
  press(key(KeyCode::Left));  // stops at the start
  type(U"世");
  EXPECT_EQ(app.feedback_text, "世hllo");
  EXPECT_EQ(app.feedback_cursor, 3u);
  press(key(KeyCode::End));
  press(key(KeyCode::Right));                // stops at the end
  press(character(U'u', toolkit::control));  // a Control character is not typed
  EXPECT_EQ(app.feedback_text, "世hllo");
  EXPECT_EQ(app.feedback_cursor, app.feedback_text.size());
  // Esc keeps the text.
  press(key(KeyCode::Esc));
  EXPECT_EQ(app.mode, AppMode::Normal);
  EXPECT_EQ(app.feedback_text, "世hllo");
}

TEST_F(KeyHandling, FeedbackSubmission) {
  const struct {
    std::string text;
    bool reporting;
    std::vector<std::string> sent;
    std::optional<std::string> notice;
  } cases[] = {
      {"  hello  ", true, {"hello"}, "Sent! Thank you."},
      {" \t  ", true, {}, std::nullopt},
      {"hello", false, {}, "Feedback not sent — reporting is not configured"},
  };
  for (const auto& c : cases) {
    feedback.clear();
    reporting = c.reporting;
    app.open_feedback();
    app.feedback_text = c.text;
    app.feedback_cursor = c.text.size();
    press(key(KeyCode::Enter));
    EXPECT_EQ(app.mode, AppMode::Normal) << c.text;
    EXPECT_EQ(feedback, c.sent) << c.text;
    EXPECT_EQ(app.feedback_notice ? std::optional(app.feedback_notice->text) : std::nullopt, c.notice) << c.text;
    // A sent or refused text is cleared; only spaces stay as they are.
    EXPECT_EQ(app.feedback_text, c.notice ? "" : c.text);
  }
}

TEST_F(KeyHandling, Palette) {
  press(character(U'k', toolkit::control));
  // Up on the first entry selects the last; Down on the last wraps to the first.
  press(key(KeyCode::Up));
  EXPECT_EQ(app.palette.selected, 10u);
  press(key(KeyCode::Down));
  EXPECT_EQ(app.palette.selected, 0u);
  // A query matching nothing: Enter does nothing.
  type(U"zzz");
  EXPECT_TRUE(app.palette.shown.empty());
  press(key(KeyCode::Up));
  EXPECT_EQ(press(key(KeyCode::Enter)), consumed);
  EXPECT_EQ(app.mode, AppMode::Palette);
  // Backspace by characters, multi-byte ones whole.
  type(U"é");
  press(key(KeyCode::Backspace));
  EXPECT_EQ(app.palette.query, "zzz");
  for (int i = 0; i < 5; ++i) press(key(KeyCode::Backspace));
  EXPECT_EQ(app.palette.query, "");
  EXPECT_EQ(app.palette.shown.size(), 11u);
  // "quit" then Enter opens the confirmation; it does not quit.
  type(U"quit");
  press(key(KeyCode::Enter));
  EXPECT_EQ(app.mode, AppMode::Normal);
  EXPECT_EQ(app.confirm, ConfirmKind::Quit);
  EXPECT_FALSE(app.should_quit);
  press(key(KeyCode::Esc));
  // "copy" shows two; Down then Enter runs Copy Screen (nothing to copy without an agent).
  press(character(U'k', toolkit::control));
  type(U"copy");
  EXPECT_EQ(app.palette.shown.size(), 2u);
  press(key(KeyCode::Esc));
  EXPECT_EQ(app.mode, AppMode::Normal);
  EXPECT_EQ(app.confirm, ConfirmKind::None);
}

TEST_F(KeyHandling, PaletteActions) {
  // Copy Session ID without an id does nothing; with one it queues the clipboard request.
  command_palette::run_action(app, 7, source);
  EXPECT_TRUE(app.clipboard_out.empty());
  app.service_session_id = "s-1";
  command_palette::run_action(app, 7, source);
  EXPECT_EQ(app.clipboard_out, std::vector<std::string>{output::clipboard_request("s-1")});
  // The mode and confirmation actions.
  const struct {
    std::uint8_t action;
    AppMode mode;
    ConfirmKind confirm;
  } cases[] = {{1, AppMode::Help, ConfirmKind::None},      {2, AppMode::Normal, ConfirmKind::Quit},
               {3, AppMode::Normal, ConfirmKind::Restart}, {5, AppMode::Share, ConfirmKind::None},
               {6, AppMode::Info, ConfirmKind::None},      {8, AppMode::Feedback, ConfirmKind::None}};
  for (const auto& c : cases) {
    app.mode = AppMode::Normal;
    app.confirm = ConfirmKind::None;
    command_palette::run_action(app, c.action, source);
    EXPECT_EQ(app.mode, c.mode) << int(c.action);
    EXPECT_EQ(app.confirm, c.confirm) << int(c.action);
  }
  // Opening the share dialog starts from its defaults.
  app.share_content = 2;
  app.share_expiry = 3;
  app.share_focus_expiry = true;
  command_palette::run_action(app, 5, source);
  EXPECT_EQ(app.share_content, 0);
  EXPECT_EQ(app.share_expiry, 1);
  EXPECT_FALSE(app.share_focus_expiry);
}

TEST_F(KeyHandling, FreezeAndSidebarSizeTheAgent) {
  ScriptedAgent agent("sleep 30");
  app.agent_launch.env = agent.env();
  app.spawn_agent(94, 26);
  // 120 × 30: with the sidebar the pane is 96 × 28, without it 120 × 28; frozen it has no frame.
  app.sidebar_focused = true;
  command_palette::run_action(app, 9, source);
  EXPECT_TRUE(app.frozen);
  EXPECT_FALSE(app.sidebar_visible);
  EXPECT_EQ(app.page_rows, 28);
  command_palette::run_action(app, 9, source);
  EXPECT_FALSE(app.frozen);
  EXPECT_TRUE(app.sidebar_visible);
  EXPECT_EQ(app.page_rows, 26);
  // A sidebar hidden before the freeze stays hidden after it.
  command_palette::run_action(app, 0, source);
  EXPECT_FALSE(app.sidebar_visible);
  EXPECT_FALSE(app.sidebar_focused);
  press(function(12));
  press(character(U'f'));
  EXPECT_EQ(app.last_key_label->text, "F12 f (frozen)");
  app.frozen_frame_drawn = true;
  press(function(12));
  press(character(U'f'));
  EXPECT_EQ(app.last_key_label->text, "F12 f (unfrozen)");
  EXPECT_FALSE(app.frozen_frame_drawn);
  EXPECT_FALSE(app.sidebar_visible);
  // Without a terminal size nothing is resized.
  source.size.reset();
  app.page_rows = 7;
  press(function(12));
  press(character(U'w'));
  EXPECT_TRUE(app.sidebar_visible);
  EXPECT_EQ(app.page_rows, 7);
  app.pty->kill();
}

TEST_F(KeyHandling, SidebarKeyMap) {
  app.sidebar_focused = true;
  // Enter toggles the first section that is not collapsed; 1–6 toggle sections 0–5.
  press(key(KeyCode::Enter));
  EXPECT_EQ(app.sidebar_collapsed, (std::set<std::uint8_t>{0}));
  press(character(U'3'));
  press(key(KeyCode::Enter));
  EXPECT_EQ(app.sidebar_collapsed, (std::set<std::uint8_t>{0, 1, 2}));
  press(character(U'3'));
  EXPECT_EQ(app.sidebar_collapsed, (std::set<std::uint8_t>{0, 1}));
  // With all seven collapsed, Enter toggles section 0.
  app.sidebar_collapsed = {0, 1, 2, 3, 4, 5, 6};
  press(key(KeyCode::Enter));
  EXPECT_EQ(app.sidebar_collapsed, (std::set<std::uint8_t>{1, 2, 3, 4, 5, 6}));
  // F3 opens the feedback box even with the sidebar focused.
  EXPECT_EQ(press(function(3)), consumed);
  EXPECT_EQ(app.mode, AppMode::Feedback);
  app.mode = AppMode::Normal;
  // Esc leaves the sidebar; any other key leaves it and goes to the agent.
  EXPECT_EQ(press(key(KeyCode::Esc)), consumed);
  EXPECT_FALSE(app.sidebar_focused);
  for (const KeyEvent& other : {character(U'7'), function(5), key(KeyCode::Up)}) {
    app.sidebar_focused = true;
    EXPECT_EQ(press(other), passed);
    EXPECT_FALSE(app.sidebar_focused);
  }
}

TEST_F(KeyHandling, CopyScreenTrimsAndClipboardRequestsAreInert) {
  ScriptedAgent agent(R"(printf 'first   \r\n\r\n  second\t \r\n\r\n\r\n'; sleep 30)");
  app.agent_launch.env = agent.env();
  app.spawn_agent(38, 20);
  ASSERT_TRUE(pump_until(app, [&] { return app.screen_text() == "first\n\n  second"; })) << app.screen_text();
  press(function(12));
  press(character(U'y'));
  EXPECT_EQ(app.last_key_label->text, "F12 y (copied)");
  EXPECT_EQ(app.clipboard_out, std::vector<std::string>{output::clipboard_request("first\n\n  second")});
  app.pty->kill();
  // Escape sequences, invalid UTF-8 and a huge text all travel as Base64 in one request.
  app.clipboard_out.clear();
  std::string hostile = "\x1b]52;c;AAAA\x07\x1b[2J\xff\xfe\x9c";
  hostile += std::string(4 << 20, '\x1b');
  app.service_session_id = hostile;
  command_palette::run_action(app, 7, source);
  ASSERT_EQ(app.clipboard_out.size(), 1u);
  const std::string& request = app.clipboard_out.front();
  EXPECT_EQ(request.rfind("\x1b]52;c;", 0), 0u);
  EXPECT_EQ(request.back(), '\x07');
  const std::string body = request.substr(7, request.size() - 8);
  EXPECT_EQ(body.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
            std::string::npos);
  EXPECT_EQ(body.size(), (hostile.size() + 2) / 3 * 4);
}

TEST_F(KeyHandling, RestartConfirmed) {
  ScriptedAgent agent(R"(echo "args: $*"; sleep 30)");
  app.agent_launch.env = agent.env();
  app.spawn_agent(94, 26);
  ASSERT_TRUE(pump_until(app, [&] { return app.screen_text().starts_with("args:"); }));
  const std::optional<std::uint32_t> first = app.pty->process_id();
  ASSERT_TRUE(first);
  app.mode = AppMode::Scroll;
  app.scroll_offset = 3;
  app.agent_session_id = "a-1";
  app.plan->replace(session::CapturedPlan{});
  app.challenges =
      std::make_shared<ChallengeCell>(ChallengeList{.first = {ChallengeEntry{.name = "db/engine"}}, .count = 1});
  clock.advance(10s);
  const auto before_restart = std::chrono::system_clock::now();
  press(character(U'w', toolkit::control));
  press(character(U'y'));
  // The old agent's challenges are no longer shown; the refresh reads only those raised later.
  EXPECT_EQ(app.challenges->read().count, 0u);
  EXPECT_TRUE(app.challenges->read().first.empty());
  ASSERT_TRUE(app.challenges->read().cleared_at);
  EXPECT_GE(*app.challenges->read().cleared_at, before_restart);
  ASSERT_TRUE(app.pty);
  EXPECT_NE(app.pty->process_id(), first);
  EXPECT_TRUE(app.agent_started);
  EXPECT_EQ(app.mode, AppMode::Normal);
  EXPECT_EQ(app.scroll_offset, 0u);
  EXPECT_FALSE(app.agent_session_id);
  EXPECT_FALSE(app.plan->read());
  EXPECT_EQ(app.session_started_at, app.now());
  ASSERT_TRUE(pump_until(app, [&] { return app.screen_text().starts_with("args:"); }));
  app.pty->kill();
  // A restart that cannot start the agent leaves the App without one; the key is still taken.
  app.agent_launch.env = {{"PATH", "/nonexistent"}};
  app.confirm = ConfirmKind::Restart;
  EXPECT_EQ(press(key(KeyCode::Enter)), consumed);
  EXPECT_FALSE(app.pty);
  EXPECT_FALSE(app.agent_started);
}

TEST_F(KeyHandling, ShareDialog) {
  struct Started {
    std::string level;
    std::optional<std::string> expires_at;
  };
  std::vector<Started> started;
  press(function(12));
  press(character(U's'));
  // Without a service session: only the unavailable notice.
  press(key(KeyCode::Enter));
  EXPECT_EQ(app.mode, AppMode::Normal);
  EXPECT_EQ(app.notice_text(), "Share unavailable — no active vantrel session");
  app.share_context =
      ShareContext{[&](std::string level, std::optional<std::string> expires_at, std::shared_ptr<NoticeCell> cell) {
        EXPECT_EQ(cell, app.notice);
        started.push_back({std::move(level), std::move(expires_at)});
      }};
  // Defaults: summary, 7 days.
  press(function(12));
  press(character(U's'));
  const auto before = std::chrono::system_clock::now();
  press(key(KeyCode::Enter));
  EXPECT_EQ(app.notice_text(), "Creating share link...");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].level, "summary");
  ASSERT_TRUE(started[0].expires_at);
  EXPECT_TRUE(started[0].expires_at->ends_with("+00:00")) << *started[0].expires_at;
  const std::string week =
      text::format_rfc3339(std::chrono::floor<std::chrono::seconds>(before) + 604'800s, 0, text::UtcSuffix::plus_zero);
  EXPECT_EQ(started[0].expires_at->substr(0, 16), week.substr(0, 16));
  // Right stops at the ends; Tab/Up/Down switch rows; "never" leaves expires_at out.
  press(function(12));
  press(character(U's'));
  for (int i = 0; i < 5; ++i) press(key(KeyCode::Right));
  EXPECT_EQ(app.share_content, 2);
  press(key(KeyCode::Tab));
  for (int i = 0; i < 5; ++i) press(key(KeyCode::Right));
  EXPECT_EQ(app.share_expiry, 3);
  press(key(KeyCode::Up));
  for (int i = 0; i < 5; ++i) press(key(KeyCode::Left));
  EXPECT_EQ(app.share_content, 0);
  press(key(KeyCode::Right));
  press(key(KeyCode::Enter));
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[1].level, "transcript");
  EXPECT_FALSE(started[1].expires_at);
  // Esc closes without sharing.
  press(function(12));
  press(character(U's'));
  press(key(KeyCode::Esc));
  EXPECT_EQ(app.mode, AppMode::Normal);
  EXPECT_EQ(started.size(), 2u);
}

TEST_F(KeyHandling, NoticeLifetimeAndItsClipboardRequest) {
  app.notice->replace(Notice{{"Share link copied: http://x/s/abc", app.now()}, "http://x/s/abc"});
  clock.advance(1900ms);
  EXPECT_TRUE(app.notice_visible());
  app.take_notice_clipboard();
  app.take_notice_clipboard();  // handed over once
  EXPECT_EQ(app.clipboard_out, std::vector<std::string>{output::clipboard_request("http://x/s/abc")});
  EXPECT_EQ(app.notice_text(), "Share link copied: http://x/s/abc");
  clock.advance(100ms);
  EXPECT_FALSE(app.notice_visible());
  EXPECT_FALSE(app.notice->read()->clipboard);
}

}  // namespace
}  // namespace vantrel::tui
