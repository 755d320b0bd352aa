// The agent in a pseudo-terminal: its command line, its screen and history, its end, and hostile
// output (invalid UTF-8, wide and combining characters, a burst of megabytes).

#include "tui/pty/pty_session.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vterm.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "errors/app_error.hpp"
#include "support/temp_env.hpp"
#include "text/utf8.hpp"
#include "tui/pty/screen_lines.hpp"
#include "vantrel/build_config.hpp"

namespace vantrel::tui::pty {
namespace {

using namespace std::chrono_literals;

std::string text_of(const toolkit::Line& line) {
  std::string text;
  for (const toolkit::Span& span : line.spans) text += span.content;
  return text;
}

std::vector<std::string> texts(const std::vector<toolkit::Line>& lines) {
  std::vector<std::string> out;
  for (const toolkit::Line& line : lines) out.push_back(text_of(line));
  return out;
}

std::string path_with(const std::string& directory) {
  return directory + ":" + std::getenv("PATH");
}

// Feeds the agent's output to its screen until `done` holds or 10 s pass.
bool pump_until(PtySession& agent, const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    agent.feed_screen(agent.drain_output());
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

bool screen_has(const PtySession& agent, const std::string& text) {
  for (const std::string& line : texts(agent.screen_lines())) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

// A directory with a `claude` of our own.
class ScriptedAgent {
 public:
  explicit ScriptedAgent(const std::string& body) {
    const std::filesystem::path script = dir_.path() / "claude";
    std::ofstream(script) << "#!/bin/bash\n" << body << "\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  }
  std::string path() const { return path_with(dir_.path().string()); }
  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  testing::TempDir dir_;
};

std::unique_ptr<PtySession> spawn_scripted(const ScriptedAgent& script) {
  AgentLaunch launch;
  launch.env["PATH"] = script.path();
  return spawn_agent(launch);
}

AgentLaunch fake_launch(std::map<std::string, std::string> env, std::uint16_t columns = 80, std::uint16_t rows = 24) {
  env["PATH"] = path_with(VANTREL_FAKE_CLAUDE_DIR);
  AgentLaunch launch;
  launch.env = std::move(env);
  launch.columns = columns;
  launch.rows = rows;
  return launch;
}

TEST(AgentArguments, InTheirOrderEachOnlyWhenAsked) {
  EXPECT_TRUE(agent_arguments(AgentLaunch{}).empty());
  AgentLaunch all;
  all.debug = true;
  all.settings_file = "s.json";
  all.mcp_config_file = "m.json";
  all.skip_permissions = true;
  all.chrome = true;
  all.append_system_prompt = "a b\nc";
  const std::vector<std::string> expected = {"--debug",
                                             "--settings",
                                             "s.json",
                                             "--mcp-config=m.json",
                                             "--dangerously-skip-permissions",
                                             "--chrome",
                                             "--append-system-prompt",
                                             "a b\nc"};
  EXPECT_EQ(agent_arguments(all), expected);
  AgentLaunch some;
  some.chrome = true;
  some.settings_file = "";
  EXPECT_EQ(agent_arguments(some), (std::vector<std::string>{"--settings", "", "--chrome"}));
}

TEST(PtySession, TheAgentSeesItsArgumentsAndItsExitCodeArrives) {
  AgentLaunch launch = fake_launch({{"FAKE_CLAUDE_MODE", "args"}, {"FAKE_CLAUDE_EXIT", "3"}});
  launch.debug = true;
  launch.append_system_prompt = "a b\nc";
  std::unique_ptr<PtySession> agent = spawn_agent(launch);
  ASSERT_TRUE(agent->process_id());
  ASSERT_TRUE(pump_until(*agent, [&] { return agent->has_exited() && screen_has(*agent, "argv[2]"); }));
  const std::vector<std::string> lines = texts(agent->screen_lines());
  EXPECT_EQ(lines[0], "argv[0]=--debug");
  EXPECT_EQ(lines[1], "argv[1]=--append-system-prompt");
  EXPECT_EQ(lines[2], "argv[2]=a b\\nc");
  EXPECT_EQ(agent->exit_code(), 3u);
}

TEST(PtySession, WithoutClaudeOnThePathTheSpawnFails) {
  testing::TempDir empty;
  AgentLaunch launch;
  launch.env["PATH"] = empty.path().string();
  try {
    spawn_agent(launch);
    FAIL() << "spawned";
  } catch (const AppError& error) {
    EXPECT_EQ(error.message(),
              "Unable to spawn claude because it doesn't exist on the filesystem and was not found in PATH");
  }
}

TEST(PtySession, AnAgentIgnoringTheHangUpIsKilledAfterTheGrace) {
  std::unique_ptr<PtySession> agent =
      spawn_agent(fake_launch({{"FAKE_CLAUDE_MODE", "interactive"}, {"FAKE_CLAUDE_IGNORE_HUP", "1"}}));
  ASSERT_TRUE(pump_until(*agent, [&] { return screen_has(*agent, "size: 24 80"); }));
  EXPECT_FALSE(agent->exit_code());
  EXPECT_FALSE(agent->has_exited());
  agent->set_kill_timing({.grace = 400ms, .poll = 20ms});
  const auto start = std::chrono::steady_clock::now();
  agent->kill();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 400ms);
  ASSERT_TRUE(pump_until(*agent, [&] { return agent->has_exited(); }));
  EXPECT_EQ(agent->exit_code(), 128u + SIGKILL);
  agent->kill();  // reaped: nothing is signalled any more
}

TEST(PtySession, AnAgentThatEndsOnTheHangUpGetsNoKill) {
  std::unique_ptr<PtySession> agent = spawn_agent(fake_launch({{"FAKE_CLAUDE_MODE", "interactive"}}));
  ASSERT_TRUE(pump_until(*agent, [&] { return screen_has(*agent, "size: 24 80"); }));
  agent->set_kill_timing({.grace = 5s, .poll = 20ms});
  const auto start = std::chrono::steady_clock::now();
  agent->kill();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_EQ(agent->exit_code(), 128u + SIGHUP);
}

TEST(PtySession, HistoryKeepsScrolledLinesAndTheLiveViewStays) {
  ScriptedAgent script("for i in $(seq 1 100); do echo \"line $i\"; done; read -r _");
  AgentLaunch launch;
  launch.env["PATH"] = script.path();
  launch.columns = 40;
  launch.rows = 10;
  std::unique_ptr<PtySession> agent = spawn_agent(launch);
  ASSERT_TRUE(pump_until(*agent, [&] { return screen_has(*agent, "line 100"); }));
  const std::vector<std::string> live = texts(agent->screen_lines());
  EXPECT_EQ(live[0], "line 92");
  EXPECT_EQ(agent->scrollback(), 91u);
  const std::vector<std::string> oldest = texts(agent->screen_lines_at(1000));
  ASSERT_EQ(oldest.size(), 10u);
  EXPECT_EQ(oldest[0], "line 1");
  EXPECT_EQ(oldest[9], "line 10");
  const std::vector<std::string> some = texts(agent->screen_lines_at(3));
  EXPECT_EQ(some[0], "line 89");
  EXPECT_EQ(some[3], "line 92");
  EXPECT_EQ(texts(agent->screen_lines()), live);
  agent->write_input("\r");
  EXPECT_TRUE(pump_until(*agent, [&] { return agent->has_exited(); }));
}

TEST(PtySession, InvalidUtf8WideAndCombiningOutput) {
  ScriptedAgent script(
      R"(printf 'a\xffb|\xe4\xb8\x96\xe7\x95\x8c|e\xcc\x81|\xe4\xb8z\n'; printf '\e[31;1mred\e[0m\n')");
  AgentLaunch launch;
  launch.env["PATH"] = script.path();
  std::unique_ptr<PtySession> agent = spawn_agent(launch);
  ASSERT_TRUE(pump_until(*agent, [&] { return agent->has_exited() && screen_has(*agent, "red"); }));
  const std::vector<toolkit::Line> lines = agent->screen_lines();
  // The wide characters take two columns each and no space is added after them.
  EXPECT_EQ(text_of(lines[0]), "a\uFFFDb|世界|e\u0301|\uFFFDz");
  ASSERT_EQ(lines[1].spans.size(), 1u);
  EXPECT_EQ(lines[1].spans[0].content, "red");
  EXPECT_EQ(lines[1].spans[0].style.fg, toolkit::Color::indexed(1));
  EXPECT_EQ(lines[1].spans[0].style.modifiers, toolkit::bold);
}

TEST(Emulator, AttributesTheAgentSetsAreKept) {
  using toolkit::Modifiers;
  const struct {
    std::string_view bytes;
    std::string text;
    Modifiers modifiers;
  } cases[] = {
      {"\x1b[2mdim\x1b[22m", "dim", toolkit::dim},
      {"\x1b[1;2mboth\x1b[22m", "both", static_cast<Modifiers>(toolkit::bold | toolkit::dim)},
      {"\x1b[9mstruck\x1b[29m", "struck", toolkit::crossed_out},
      {"\x1b[5mblink\x1b[25m", "blink", toolkit::blinking},
      {"\x1b[4:3mcurly\x1b[24m", "curly", toolkit::curly_underlined},
      {"\x1b[21mdouble\x1b[24m", "double", toolkit::double_underlined},
      {"\x1b[4mone\x1b[24m", "one", toolkit::underlined},
      // Hidden text never shows: blanks in its place (and the attribute, for the terminal).
      {"\x1b[8msecret\x1b[28m", "      ", toolkit::hidden},
      {"\x1b[0;2;8mx\x1b[0m", " ", static_cast<Modifiers>(toolkit::dim | toolkit::hidden)},
      // Colours whose numbers look like attributes are colours: 38;5;2 is not faint, 48;2;8;8;8
      // not concealed.
      {"\x1b[38;5;2mgreen\x1b[0m", "green", 0},
      {"\x1b[48;2;8;8;8mgrey\x1b[0m", "grey", 0},
  };
  for (const auto& c : cases) {
    Emulator screen(4, 40);
    // Cut in every place a read can cut it.
    const std::string whole = std::string(c.bytes) + "|after";
    for (std::size_t at = 0; at < whole.size(); ++at) screen.process(std::string_view(whole).substr(at, 1));
    const std::vector<toolkit::Line> lines = screen.lines();
    ASSERT_FALSE(lines[0].spans.empty()) << c.text;
    EXPECT_EQ(lines[0].spans[0].content, c.text) << c.bytes;
    EXPECT_EQ(lines[0].spans[0].style.modifiers, c.modifiers) << c.bytes;
    EXPECT_EQ(text_of(lines[0]), c.text + "|after") << c.bytes;  // each attribute ends where it is turned off
  }
}

TEST(Emulator, EmojiSequencesAndFlagsTakeTheColumnsTheTerminalGivesThem) {
  // Each whole, and cut between reads: at every byte, or, for the joined clusters, inside their
  // characters (a read that ends between an emoji and what joins it is not waited for, so the
  // screen never lags behind the agent's output; only a joiner or half a flag at the end waits).
  const struct {
    std::string cluster;
    std::uint16_t columns;
    bool cut_at_every_byte;
  } cases[] = {
      {"👨\u200d👩\u200d👧", 2, false},  // a family: one emoji
      {"👩\u200d💻", 2, false},
      {"🇫🇷", 2, false},        // a flag
      {"👍🏽", 2, false},  // a skin tone
      {"🇫🇷🇩🇪", 4, false},      // two flags
      {"e\u0301", 1, true},    // a combining mark, as before
      {"世", 2, true},
  };
  for (const auto& c : cases) {
    for (const int way : {0, 1}) {
      Emulator screen(3, 30);
      const std::string whole = c.cluster + "|";
      if (way == 0) {
        screen.process(whole);
      } else if (c.cut_at_every_byte) {
        for (const char byte : whole) screen.process(std::string_view(&byte, 1));
      } else {
        // Cut after the first byte and inside the last character.
        screen.process(whole.substr(0, 1));
        screen.process(whole.substr(1, whole.size() - 3));
        screen.process(whole.substr(whole.size() - 2));
      }
      EXPECT_EQ(screen.cursor().column, c.columns + 1u) << c.cluster << " " << way;
      EXPECT_EQ(text_of(screen.lines()[0]), whole) << c.cluster << " " << way;
    }
  }
  // Many different sequences: each shows as it came (the table of clusters is reused from the
  // oldest once full; a screen holds far fewer).
  Emulator screen(3, 30);
  for (int i = 0; i < 300; ++i) {
    std::string emoji;
    text::append_utf8(emoji, U'\U0001F400' + static_cast<char32_t>(i % 60));
    text::append_utf8(emoji, U'\u200d');
    text::append_utf8(emoji, U'\U0001F600' + static_cast<char32_t>(i / 60));
    screen.process("\r" + emoji + "|");
    ASSERT_EQ(text_of(screen.lines()[0]), emoji + "|") << i;
  }
}

// libvterm's own screen layer, as the reference for the emulator's screen: the same cells, the
// same history and the same cursor for the same output.
class ReferenceScreen {
 public:
  ReferenceScreen(int rows, int columns) : vt_(vterm_new(rows, columns)) {
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_set_callbacks(screen_, &callbacks_, this);
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_set_damage_merge(screen_, VTERM_DAMAGE_SCROLL);
    vterm_screen_reset(screen_, 1);
  }
  ~ReferenceScreen() { vterm_free(vt_); }
  ReferenceScreen(const ReferenceScreen&) = delete;
  ReferenceScreen& operator=(const ReferenceScreen&) = delete;

  void process(std::string_view bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }
  void set_size(int rows, int columns) { vterm_set_size(vt_, rows, columns); }
  CursorState cursor() const {
    VTermPos position{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &position);
    return CursorState{static_cast<std::uint16_t>(position.row), static_cast<std::uint16_t>(position.col), false};
  }
  // The last `back` history lines (the alternate screen has none), then the screen's first rows.
  std::vector<toolkit::Line> lines_at(std::size_t back, bool alternate) const {
    int rows = 0, columns = 0;
    vterm_get_size(vt_, &rows, &columns);
    std::vector<toolkit::Line> view;
    back = alternate ? 0 : std::min(back, history_.size());
    for (std::size_t i = history_.size() - back; i < history_.size() && view.size() < std::size_t(rows); ++i) {
      view.push_back(history_[i]);
    }
    for (int row = 0; view.size() < std::size_t(rows); ++row) {
      LineBuilder builder;
      for (int column = 0; column < columns; ++column) {
        VTermScreenCell cell{};
        vterm_screen_get_cell(screen_, VTermPos{row, column}, &cell);
        builder.add(converted(cell));
      }
      view.push_back(builder.finish());
    }
    return view;
  }
  std::size_t history() const { return history_.size(); }

 private:
  static toolkit::Color colour(const VTermColor& color, bool foreground) {
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&color) : VTERM_COLOR_IS_DEFAULT_BG(&color)) return {};
    if (VTERM_COLOR_IS_INDEXED(&color)) return toolkit::Color::indexed(color.indexed.idx);
    return toolkit::Color::rgb(color.rgb.red, color.rgb.green, color.rgb.blue);
  }
  static ScreenCell converted(const VTermScreenCell& cell) {
    ScreenCell out;
    if (cell.chars[0] == static_cast<std::uint32_t>(-1)) {
      out.continuation = true;
      return out;
    }
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
      if (cell.chars[i] >= 0x20) text::append_utf8(out.text, static_cast<char32_t>(cell.chars[i]));
    }
    out.fg = colour(cell.fg, true);
    out.bg = colour(cell.bg, false);
    const std::pair<bool, toolkit::Modifiers> attributes[] = {
        {cell.attrs.bold != 0, toolkit::bold},
        {cell.attrs.italic != 0, toolkit::italic},
        {cell.attrs.underline == VTERM_UNDERLINE_SINGLE, toolkit::underlined},
        {cell.attrs.underline == VTERM_UNDERLINE_DOUBLE, toolkit::double_underlined},
        {cell.attrs.underline == VTERM_UNDERLINE_CURLY, toolkit::curly_underlined},
        {cell.attrs.reverse != 0, toolkit::reversed},
        {cell.attrs.blink != 0, toolkit::blinking},
        {cell.attrs.strike != 0, toolkit::crossed_out},
    };
    for (const auto& [on, modifier] : attributes) {
      if (on) out.modifiers |= modifier;
    }
    return out;
  }
  static int pushline(int columns, const VTermScreenCell* cells, void* user) {
    LineBuilder builder;
    for (int column = 0; column < columns; ++column) builder.add(converted(cells[column]));
    static_cast<ReferenceScreen*>(user)->history_.push_back(builder.finish());
    return 1;
  }
  static constexpr VTermScreenCallbacks callbacks_ = {nullptr, nullptr, nullptr,  nullptr,
                                                      nullptr, nullptr, pushline, nullptr};
  VTerm* vt_;
  VTermScreen* screen_ = nullptr;
  std::vector<toolkit::Line> history_;
};

std::string coloured_lines(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    out +=
        fmt::format("\x1b[3{}m{:3} \x1b[1;4{}mcol\x1b[0;38;5;{}m line\x1b[0m\r\n", i % 8, i, (i + 3) % 8, i * 7 % 256);
  }
  return out;
}

// The emulator keeps the agent's screen itself (rows that scroll are moved, not their cells); cell
// for cell, in its history and at its cursor, it must show what libvterm's own screen layer shows,
// through scroll regions, margins, erasures in colour, the alternate screen and resizes to 1x1
// (where the two differ on purpose, see the two tests below).
TEST(Emulator, TheScreenIsLibvtermsCellForCell) {
  struct Step {
    std::string bytes;
    int rows = 0;  // > 0: a resize to rows x columns
    int columns = 0;
  };
  const auto resize = [](int rows, int columns) { return Step{"", rows, columns}; };
  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"a flood of coloured lines", {{coloured_lines(40)}}},
      {"no newline at the end, long wrapped lines", {{std::string(150, 'w') + "\x1b[42m" + std::string(75, 'g')}}},
      {"a scroll region in the middle",
       {{coloured_lines(3) + "\x1b[2;4r\x1b[4;1H" + coloured_lines(5) + "\x1b[2;1H\x1bM\x1bMup\x1b[r" +
         coloured_lines(2)}}},
      {"a scroll region at the top sends its rows to the history",
       {{"\x1b[1;3r\x1b[3;1H" + coloured_lines(6) + "\x1b[r\x1b[6;1H" + coloured_lines(2)}}},
      {"lines and characters inserted, deleted and erased in colour",
       {{coloured_lines(6) +
         "\x1b[44m\x1b[2;1H\x1b[2L\x1b[4;3H\x1b[3M\x1b[1;2H\x1b[2@\x1b[1;5H\x1b[2P\x1b[3;3H\x1b[3X"
         "\x1b[5;4H\x1b[K\x1b[4;6H\x1b[1K\x1b[0m\x1b[45m\x1b[5;10H\x1b[1J\x1b[46m\x1b[3;15H\x1b[J\x1b[0m"}}},
      {"scrolled up and down by count, more than the screen too",
       {{coloured_lines(8) + "\x1b[43m\x1b[3S\x1b[2T\x1b[0m" + coloured_lines(2) +
         "\x1b[41m\x1b[50S\x1b[0mend\x1b[50T"}}},
      {"left and right margins",
       {{coloured_lines(6) + "\x1b[?69h\x1b[3;12s\x1b[2;5r\x1b[2S\x1b[1T\x1b[3;4H\x1b[2L\x1b[1M\x1b[2@\x1b[?69l\x1b[r" +
         coloured_lines(1)}}},
      {"the alternate screen keeps no history",
       {{coloured_lines(8) + "\x1b[?1049h\x1b[2;2Halt" + coloured_lines(9) + "\x1b[33malt end"},
        {"\x1b[?1049l" + coloured_lines(2)},
        {"\x1b[?47hx\x1b[?47l\x1b[?1047hy" + coloured_lines(7) + "\x1b[?1047l"}}},
      {"wide and combining characters",
       {{"世界e\u0301 a\u0301\u0302\u0303 x\r\n\x1b[1;20H世\x1b[3;19H界界\r\n\x1b[2;1H世界世界\x1b[2;2Hx"}}},
      {"colours and attributes",
       {{"\x1b[38;5;196;48;2;1;2;3mX\x1b[1;3;4mY\x1b[21mZ\x1b[4:3mC\x1b[5;7;9mS\x1b[0m plain \x1b[97;100mbright"
         "\x1b[39;49m\r\n"}}},
      {"reverse video, DECALN, protected cells and selective erase",
       {{"\x1b#8\x1b[?5h\x1b[2;2H\x1b[1\"qKEEP\x1b[0\"qgone\x1b[?2J\x1b[3;3H\x1b[1\"qP\x1b[0\"q\x1b[?1K"}}},
      {"tabs, back spaces and no autowrap",
       {{"a\tb\t\tc\bd\r\n\x1b[?7l" + std::string(40, 'n') + "\x1b[?7h\r\n\x1b[3g\tz"}}},
      {"resizes down to 1x1 and back",
       {{coloured_lines(4) + "\x1b[43mmid\x1b[0m"},
        resize(3, 10),
        {"a"},
        resize(1, 1),
        {"b"},
        resize(6, 20),
        {"\x1b[41m"},
        resize(8, 25),
        {coloured_lines(3)},
        resize(2, 30)}},
      // Runs of plain text, which the emulator writes into its rows itself, in the shapes where
      // libvterm's own way is easy to miss.
      {"runs reaching the last column and wrapping",
       {{"\x1b[1;8H" + std::string(30, 'r') + "\x1b[3;1H" + std::string(20, 'e') + "\x1b[31m" + std::string(19, 'x') +
         "\r\nnext" + "\x1b[5;15Habcdef" + "\x1b[6;14Habcdefg\x1b[Kh"}}},
      {"runs without autowrap",
       {{"\x1b[?7l" + std::string(40, 'n') + "\r\n\x1b[44m" + std::string(25, 'm') + "\x1b[?7h" +
         std::string(12, 'w')}}},
      {"runs after a move into the last columns",
       {{"\x1b[2;20Habcdefgh\x1b[3;19Habcdefgh\x1b[4;18Habcdefgh\x1b[5;20H\x1b[?7labcdefgh\x1b[?7h"}}},
      {"wide and combining characters right after a run",
       {{"abcdefg\u0301 hijklmno\u0302\u0303\r\nabcdefgh\x1b[31m\u0301 qrstuvwx世界abcdefgh\r\n"
         "abcdefg\r\n\x1b[Aabcdefghijk\x1b[B\x1b[A\u0304 stuvwxyzabcdefghij\u0305\r\n"
         "\x1b[4;15Habcde世fghijklmnop\x1b[5;10Habcdefghi世"}}},
      {"runs in scroll regions with margins, with and without origin mode",
       {{coloured_lines(6) + "\x1b[?69h\x1b[3;12s\x1b[2;5r\x1b[2;5H" + std::string(23, 'm') +
         "\x1b[4;14Hpast the margin" +
         "\x1b[?6h\x1b[1;1Habcdefghijklmnopqrstuvw\x1b[2;3Habcdefgh\x1b[5Cxyzabcdefghij\x1b[?6l\x1b[?69l\x1b[r" +
         coloured_lines(2)},
        {"\x1b[?6h\x1b"
         "7\x1b[?6l\x1b[?69h\x1b[3;12s\x1b"
         "8\x1b[1;1Habcdefghijklmnopqrstuvw\x1b[2;4Habcdefgh"
         "\x1b[?6l\x1b[?69l\x1b[r"}}},
      {"runs in insert mode",
       {{coloured_lines(4) + "\x1b[2;3H\x1b[4hinserted text\x1b[3;18Hmore inserted text\x1b[4labcdefgh"}}},
      {"runs in changing pens",
       {{"\x1b[31mabcdefgh\x1b[1;44mijklmnop\x1b[0mqrstuvwx\x1b[7;38;2;1;2;3mreversed run\x1b[27;4mfurther"
         "\x1b[0m\x1b[3mitalic run\x1b[23m plain\x1b[0m\r\n\x1b[1\"qprotected run\x1b[0\"q"
         "unprotected\x1b[?2K\x1b[4;1H\x1b[?5hreverse screen\x1b[?5l"}}},
      {"runs in other character sets",
       {{"\x1b(0lqqqqqqqqk\x1b(Babcdefgh\r\n\x1b)0\x0eqqqqqqqqx\x0fqqqqqqqqx\r\n"
         "\x1b(0\x1b"
         "7\x1b(Bqqqqqqq\x1b"
         "8qqqqqqqq\r\n\x1b(Bqqqqqqqq\x1b\x4eqqqqqqqq\x1b"
         "cqqqqqqqq"},
        // Runs that start with characters the line-drawing set leaves as they are.
        {"\x1b[H\x1b(0ABCDqqqqqqqq\x1b(BABCDqqqqqqqq\x1b)0\x0e"
         "ABCDqqqqqqqq\x0f"
         "ABCDqqqqqq\x1b(0\x1b"
         "7\x1b(B\x1b"
         "8ABCDqqqqqq"
         "\x1b(B\x1b[?1049h\x1b(0\x1b[?1049lABCDqqqqqqqq\x1b(0\x1b[s\x1b(B\x1b[uABCDqqqqqqqq\x1b(BABCDqqqq"}}},
      {"runs right after broken and whole UTF-8",
       {{"\x1b)0\xcdqqqqqq ab\xcdqqqqqqq\xb7qqqqqqq\r\n\xc3\xa9qqqqqqq\xe4\xb8qqqqqqq\xf0\x9f\x98qqqqqq\r\n"
         "\xe4\xb8\x96qqqqqqq"}}},
      {"runs on lines of double width and height",
       {{"\x1b#6abcdefghijklmnop\r\n\x1b#3abcdefghijkl\r\n\x1b#4abcdefghijkl\r\n\x1b#5abcdefghijklmnopqrstu"}}},
      {"text inside strings and sequences is not printed",
       {{"\x1b]0;a window title here\x07"
         "after the title\x1bPqsome device control\x1b\\after dcs "
         "\x1b]2;another title\x1b\\after\x1b[12;3;4;5;6;7;9mstyled\x1b[0m\x1b]0;cut\x18plain text after"}}},
      {"runs in the alternate screen",
       {{"\x1b[?1049h" + std::string(45, 'a') + "\x1b[31m" + coloured_lines(9) + "\x1b[?1049l" +
         std::string(22, 'p')}}},
      {"resizes in the alternate screen",
       {{coloured_lines(5) + "\x1b[?1049h" + coloured_lines(3)},
        resize(3, 8),
        resize(7, 30),
        {"\x1b[?1049l"},
        resize(4, 12)}},
  };
  for (const auto& c : cases) {
    for (const std::size_t cut :
         {std::size_t{1}, std::size_t{5}, std::size_t{7}, std::size_t{11}, std::size_t{1} << 20}) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE("reads of " + std::to_string(cut) + " bytes");
      Emulator screen(6, 20);
      ReferenceScreen reference(6, 20);
      for (const Step& step : c.steps) {
        if (step.rows > 0) {
          screen.set_size(static_cast<std::uint16_t>(step.rows), static_cast<std::uint16_t>(step.columns));
          reference.set_size(step.rows, step.columns);
        } else {
          // Cut into reads of `cut` bytes: libvterm keeps a cut sequence, and a run of text goes on in
          // the next read, wherever the cut falls.
          for (std::size_t at = 0; at < step.bytes.size(); at += cut) screen.process(step.bytes.substr(at, cut));
          reference.process(step.bytes);
        }
        ASSERT_EQ(screen.scrollback(), screen.alternate_screen() ? 0 : reference.history());
        const CursorState cursor = screen.cursor();
        EXPECT_EQ(cursor.row, reference.cursor().row);
        EXPECT_EQ(cursor.column, reference.cursor().column);
        for (std::size_t back : {std::size_t{0}, std::size_t{1}, std::size_t{3}, screen.scrollback()}) {
          const std::vector<toolkit::Line> mine = screen.lines_at(back);
          const std::vector<toolkit::Line> theirs = reference.lines_at(back, screen.alternate_screen());
          ASSERT_EQ(mine.size(), theirs.size()) << back;
          for (std::size_t row = 0; row < mine.size(); ++row) {
            EXPECT_EQ(text_of(mine[row]), text_of(theirs[row])) << "back " << back << " row " << row;
            EXPECT_TRUE(mine[row] == theirs[row]) << "styles differ: back " << back << " row " << row;
          }
        }
      }
    }
  }
}

// Cells an erase or a scroll leaves take the pen's colours and none of its attributes, as in tmux
// (libvterm's screen layer kept the whole pen: a reverse or underlined pen then showed across the
// erased cells).
// Focus reports go to the agent only while it has mode 1004 on, in the form a terminal sends.
TEST(Emulator, FocusReportsOnlyWhileTheAgentAskedForThem) {
  Emulator screen(3, 30);
  EXPECT_FALSE(screen.focus_reporting());
  EXPECT_EQ(screen.focus_report(true), "");
  screen.process("\x1b[?1004h");
  EXPECT_TRUE(screen.focus_reporting());
  EXPECT_EQ(screen.focus_report(true), "\x1b[I");
  EXPECT_EQ(screen.focus_report(false), "\x1b[O");
  EXPECT_EQ(screen.take_replies(), "");  // reports are no answers to queries
  screen.process("\x1b[?1004l");
  EXPECT_FALSE(screen.focus_reporting());
  EXPECT_EQ(screen.focus_report(false), "");
}

TEST(Emulator, ErasedCellsTakeOnlyThePensColours) {
  Emulator screen(3, 8);
  screen.process("abcdef\r\x1b[1;4;7;44m\x1b[2X\x1b[0m\x1b[2;1Hxy\x1b[3;5;9;45m\x1b[K\x1b[0m\x1b[3;1H");
  const std::vector<toolkit::Line> before = screen.lines();
  ASSERT_EQ(before[0].spans.size(), 2u);
  EXPECT_EQ(before[0].spans[0].content, "  ");
  EXPECT_EQ(before[0].spans[0].style, (toolkit::Style{std::nullopt, toolkit::Color::indexed(4), 0}));
  EXPECT_EQ(before[0].spans[1].content, "cdef");
  ASSERT_EQ(before[1].spans.size(), 2u);
  EXPECT_EQ(before[1].spans[1].content, "      ");
  EXPECT_EQ(before[1].spans[1].style, (toolkit::Style{std::nullopt, toolkit::Color::indexed(5), 0}));
  // A line feed at the bottom under a bold, reversed pen: the new row in its background only.
  screen.process("\x1b[1;7;46m\n\x1b[0m");
  const std::vector<toolkit::Line> after = screen.lines();
  ASSERT_EQ(after[2].spans.size(), 1u);
  EXPECT_EQ(after[2].spans[0].content, "        ");
  EXPECT_EQ(after[2].spans[0].style, (toolkit::Style{std::nullopt, toolkit::Color::indexed(6), 0}));
}

// Fewer rows with text below the cursor: libvterm's screen layer scrolls the cursor off the top
// (and what the agent writes next is lost); the rows above the cursor go to the history, what
// still does not fit is cut from the bottom, and the cursor stays on its line.
TEST(Emulator, ShrinkingKeepsTheCursorOnTheScreen) {
  Emulator screen(6, 20);
  screen.process("one\r\ntwo\r\nthree\r\nfour\r\nfive\r\nsix\x1b[3;1H");
  screen.set_size(2, 20);
  EXPECT_EQ(screen.cursor().row, 0);
  EXPECT_EQ(texts(screen.lines()), (std::vector<std::string>{"three", "four"}));
  EXPECT_EQ(texts(screen.lines_at(2)), (std::vector<std::string>{"one", "two"}));
  screen.process("THREE");
  EXPECT_EQ(texts(screen.lines())[0], "THREE");
  screen.set_size(1, 1);
  EXPECT_EQ(screen.cursor().row, 0);
  EXPECT_EQ(texts(screen.lines()), (std::vector<std::string>{"T"}));
  screen.process("\rX");
  EXPECT_EQ(texts(screen.lines()), (std::vector<std::string>{"X"}));
}

TEST(Emulator, MegabytesInOneWrite) {
  // libvterm alone overflows its stack on a write this size.
  Emulator screen(24, 80);
  std::string burst(8'000'000, 'x');
  burst += "\r\nEND";
  screen.process(burst);
  EXPECT_EQ(text_of(screen.lines()[23]), "END");
  EXPECT_EQ(screen.scrollback(), history_lines);
}

TEST(Emulator, ABigWriteKeepsEveryClusterWhole) {
  // One write of many kilobytes is taken in slices; no slice may part an emoji from what joins
  // it. With 1 to 19 bytes of padding in front, a 4 KiB boundary falls at every byte of a line;
  // the last case is a run of wide characters with no ASCII byte for more than 4 KiB.
  // The screen is as wide as the line: a parted cluster takes more columns and wraps.
  const std::string line = "x👍🏽🇫🇷\r\n";  // 19 bytes, 5 columns
  for (std::size_t padding = 1; padding <= line.size(); ++padding) {
    Emulator screen(4, 5, 1000);
    std::string burst(padding, '.');
    burst += "\r\n";
    for (int i = 0; i < 600; ++i) burst += line;
    screen.process(burst);
    // 600 lines: 3 on the screen above the cursor's empty row, the other 597 the last history lines.
    ASSERT_GE(screen.scrollback(), 597u);
    for (std::size_t back = 1; back <= 597; ++back) {
      ASSERT_EQ(text_of(screen.lines_at(back)[0]), "x👍🏽🇫🇷") << padding << " " << back;
    }
    for (std::size_t row = 0; row < 3; ++row) EXPECT_EQ(text_of(screen.lines()[row]), "x👍🏽🇫🇷") << row;
    EXPECT_EQ(text_of(screen.lines()[3]), "");
  }
  Emulator screen(3, 20);
  std::string wide;
  for (int i = 0; i < 3000; ++i) wide += "世";
  screen.process(wide + "|");
  EXPECT_EQ(text_of(screen.lines()[1]), wide.substr(0, 3 * 10));
  EXPECT_EQ(text_of(screen.lines()[2]), "|");
  EXPECT_EQ(screen.cursor().column, 1u);
}

TEST(PtySession, AHugeBurstArrivesWhole) {
  ScriptedAgent script("head -c 4000000 /dev/zero | tr '\\0' 'x'; printf '\\nEND\\n'; read -r _");
  AgentLaunch launch;
  launch.env["PATH"] = script.path();
  std::unique_ptr<PtySession> agent = spawn_agent(launch);
  std::size_t received = 0;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!screen_has(*agent, "END") && std::chrono::steady_clock::now() < deadline) {
    const std::string bytes = agent->drain_output();
    received += bytes.size();
    agent->feed_screen(bytes);
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(screen_has(*agent, "END"));
  EXPECT_GE(received, 4'000'000u);
  agent->kill();
}

// The agent's terminal queries get a terminal's answers, read by the agent on its input, in
// order and after the output before them (the cursor position is where that output left it).
TEST(PtySession, TheAgentsTerminalQueriesAreAnswered) {
  const std::string version = std::string("\x1bP>|vantrel ") + build::version + "\x1b\\";
  struct Case {
    std::string name;
    std::string asked;     // printf format the agent writes
    std::string answered;  // what it reads back
  };
  const std::vector<Case> cases = {
      {"primary device attributes", R"(\e[c)", "\x1b[?1;2c"},
      {"primary device attributes with 0", R"(\e[0c)", "\x1b[?1;2c"},
      {"secondary device attributes", R"(\e[>c)", "\x1b[>0;100;0c"},
      {"device status", R"(\e[5n)", "\x1b[0n"},
      {"cursor position after output", R"(\e[5;10Hab\e[6n)", "\x1b[5;12R"},
      {"two queries in one write", R"(\e[2;3H\e[6n\e[c)", "\x1b[2;3R\x1b[?1;2c"},
      {"terminal name and version", R"(\e[>0q)", version},
      {"terminal name and version without a parameter", R"(\e[>q)", version},
      // Not a terminal with the kitty keyboard protocol: no answer; the attributes after it tell so.
      {"kitty keyboard query, then device attributes", R"(\e[?u\e[c)", "\x1b[?1;2c"},
      // What the real agent asks at start, in its order.
      {"the agent's start", R"(\e[>0q\e[?u\e[c)", version + "\x1b[?1;2c"},
      // Other parameters and forms are not the version query.
      {"XTVERSION 1, then device attributes", R"(\e[>1q\e[c)", "\x1b[?1;2c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The agent reads exactly as many bytes as the answer has (or gives up after 5 s).
    ScriptedAgent script(fmt::format(
        R"(stty raw -echo; printf '{}'; IFS= read -r -s -t 5 -N {} answer; printf '%s' "$answer" > "$(dirname "$0")/answer.tmp"; mv "$(dirname "$0")/answer.tmp" "$(dirname "$0")/answer"; read -r _)",
        c.asked, c.answered.size()));
    std::unique_ptr<PtySession> agent = spawn_scripted(script);
    const std::filesystem::path answer = script.dir() / "answer";
    ASSERT_TRUE(pump_until(*agent, [&] { return std::filesystem::exists(answer); }));
    std::ifstream in(answer, std::ios::binary);
    const std::string read((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(read, c.answered);
    agent->kill();
  }
}

// An agent that asks thousands of times and never reads its input does not stop the interface:
// feeding its output returns, and what follows the queries still reaches the screen.
TEST(PtySession, AnAgentAskingWithoutReadingDoesNotStopTheScreen) {
  ScriptedAgent script(
      R"(stty raw -echo; for i in $(seq 40); do printf '\e[c%.0s' $(seq 1000); done; printf 'asked\r\n'; sleep 30)");
  std::unique_ptr<PtySession> agent = spawn_scripted(script);
  EXPECT_TRUE(pump_until(
      *agent, [&] { return screen_has(*agent, "asked"); }, 30s));
  agent->kill();
}

TEST(PtySession, TheAgentOwnsItsTerminalWithDefaultSignalsAndNoOtherDescriptor) {
  ScriptedAgent script(R"(out="$(dirname "$0")/report"
{ cat /proc/$$/stat; grep SigIgn /proc/$$/status; ls /proc/$$/fd | tr '\n' ' '; echo; } > "$out.tmp"
mv "$out.tmp" "$out")");
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGINT, &ignore, &previous), 0);
  const int leaked = ::open("/dev/null", O_RDONLY);  // no close-on-exec
  AgentLaunch launch;
  launch.env["PATH"] = script.path();
  std::unique_ptr<PtySession> agent = spawn_agent(launch);
  ::sigaction(SIGINT, &previous, nullptr);
  ASSERT_TRUE(pump_until(*agent, [&] { return agent->has_exited(); }));
  ::close(leaked);
  std::ifstream in(script.dir() / "report");
  std::string stat_line, sigign_line, fds;
  std::getline(in, stat_line);
  std::getline(in, sigign_line);
  std::getline(in, fds);
  std::istringstream fields(stat_line.substr(stat_line.rfind(')') + 2));
  std::string state;
  long parent = 0, group = 0, session = 0, tty = 0;
  fields >> state >> parent >> group >> session >> tty;
  EXPECT_EQ(session, static_cast<long>(*agent->process_id()));  // a session leader
  EXPECT_NE(tty, 0);                                            // with a controlling terminal
  const unsigned long ignored = std::stoul(sigign_line.substr(sigign_line.find(':') + 1), nullptr, 16);
  EXPECT_EQ(ignored & (1ul << (SIGINT - 1)), 0u) << sigign_line;
  EXPECT_EQ(fds.find(" " + std::to_string(leaked) + " "), std::string::npos) << fds;
}

TEST(PtySession, ResizeReachesTheAgentAndItsScreens) {
  std::unique_ptr<PtySession> agent = spawn_agent(fake_launch({{"FAKE_CLAUDE_MODE", "interactive"}}));
  ASSERT_TRUE(pump_until(*agent, [&] { return screen_has(*agent, "size: 24 80"); }));
  agent->resize(50, 20);
  EXPECT_TRUE(pump_until(*agent, [&] { return screen_has(*agent, "size: 20 50"); }));
  EXPECT_EQ(agent->screen_lines().size(), 20u);
  agent->resize(0, 0);  // passed to the terminal; the screens keep one cell
  EXPECT_EQ(agent->screen_lines().size(), 1u);
  agent->resize(60, 12);
  EXPECT_TRUE(pump_until(*agent, [&] { return screen_has(*agent, "size: 12 60"); }));
  // The alternate screen has no history.
  agent->write_input("alt\r");
  EXPECT_TRUE(pump_until(*agent, [&] { return agent->alternate_screen(); }));
  EXPECT_EQ(agent->scrollback(), 0u);
  agent->write_input("main\r");
  EXPECT_TRUE(pump_until(*agent, [&] { return !agent->alternate_screen(); }));
  agent->write_input("\x04");  // end of input
  EXPECT_TRUE(pump_until(*agent, [&] { return agent->has_exited(); }));
  EXPECT_EQ(agent->exit_code(), 0u);
}

}  // namespace
}  // namespace vantrel::tui::pty
