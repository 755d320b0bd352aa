/*
 * Checks two separate decisions, whether coloured symbols are wanted and whether escape sequences
 * may be written, against the flag, the environment and the terminal. The decision functions take
 * these as arguments, so the tables run on made-up environments without touching the real one.
 * Painting then takes the escape decision as a plain bool. The process-wide switches are set in
 * child processes, which keeps the other tests in this binary unaffected.
 */
#include "output/color.hpp"

#include <gtest/gtest.h>

#include <map>

#include "output/switches.hpp"

namespace vantrel::output {
namespace {

using Vars = std::map<std::string, std::string, std::less<>>;

// The returned lookup owns the map, so it can be used after the argument is gone. The transparent
// std::less<> lets find() take the string_view without building a string first.
config::EnvLookup env_of(Vars vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto found = vars.find(name);
    if (found == vars.end()) return std::nullopt;
    return found->second;
  };
}

struct ColorCase {
  const char* what;
  bool no_color_flag;
  Vars env;
  bool terminal;
  bool colors;   // colors_enabled
  bool escapes;  // color_escapes_enabled
};

TEST(ColorDecision, FlagEnvironmentAndTerminalTable) {
  // The two results can differ in both directions: an empty NO_COLOR keeps colours but stops
  // escapes, while CLICOLOR_FORCE on a pipe gives escapes without colours. The invalid UTF-8 value
  // is absent only for the colour decision; for escapes the variable still counts as set.
  const ColorCase cases[] = {
      {"terminal, nothing set", false, {}, true, true, true},
      {"pipe, nothing set", false, {}, false, false, false},
      {"--no-color beats FORCE_COLOR", true, {{"FORCE_COLOR", "1"}}, true, false, false},
      {"--no-color beats CLICOLOR_FORCE", true, {{"CLICOLOR_FORCE", "1"}}, true, false, false},
      {"NO_COLOR on a terminal", false, {{"NO_COLOR", "1"}}, true, false, false},
      {"empty NO_COLOR: symbols, but no escapes", false, {{"NO_COLOR", ""}}, true, true, false},
      {"NO_COLOR beats FORCE_COLOR", false, {{"NO_COLOR", "1"}, {"FORCE_COLOR", "1"}}, true, false, false},
      {"FORCE_COLOR on a pipe: symbols without escapes", false, {{"FORCE_COLOR", "1"}}, false, true, false},
      {"empty FORCE_COLOR is ignored", false, {{"FORCE_COLOR", ""}}, false, false, false},
      {"invalid UTF-8 NO_COLOR counts as absent", false, {{"NO_COLOR", "\xff"}}, true, true, false},
      {"CLICOLOR_FORCE on a pipe", false, {{"CLICOLOR_FORCE", "1"}}, false, false, true},
      {"CLICOLOR_FORCE=0 is not forcing", false, {{"CLICOLOR_FORCE", "0"}}, false, false, false},
      {"CLICOLOR_FORCE beats NO_COLOR for escapes",
       false,
       {{"CLICOLOR_FORCE", "1"}, {"NO_COLOR", "1"}},
       true,
       false,
       true},
      {"CLICOLOR=0 on a terminal", false, {{"CLICOLOR", "0"}}, true, true, false},
      {"CLICOLOR=1 on a terminal", false, {{"CLICOLOR", "1"}}, true, true, true},
  };
  for (const ColorCase& c : cases) {
    auto env = env_of(c.env);
    EXPECT_EQ(colors_enabled(c.no_color_flag, env, c.terminal), c.colors) << c.what;
    EXPECT_EQ(color_escapes_enabled(c.no_color_flag, env, c.terminal), c.escapes) << c.what;
  }
}

TEST(DumbTerminal, OnlyExactlyDumb) {
  // The comparison is exact, so other case or a trailing space does not match, and an unset TERM
  // is not dumb.
  EXPECT_TRUE(is_dumb_terminal(env_of({{"TERM", "dumb"}})));
  EXPECT_FALSE(is_dumb_terminal(env_of({{"TERM", "DUMB"}})));
  EXPECT_FALSE(is_dumb_terminal(env_of({{"TERM", "dumb "}})));
  EXPECT_FALSE(is_dumb_terminal(env_of({{"TERM", "xterm-256color"}})));
  EXPECT_FALSE(is_dumb_terminal(env_of({})));
}

TEST(Paint, WrapsInSgrAndResetOnlyWhenEscapesAreOn) {
  EXPECT_EQ(paint("ok", {Color::Green}, true), "\x1b[32mok\x1b[0m");
  // Attributes come before the colour in one sequence: bold is 1 and bright black is 90, hence
  // "1;90".
  EXPECT_EQ(paint("x", {.color = Color::BrightBlack, .bold = true}, true), "\x1b[1;90mx\x1b[0m");
  EXPECT_EQ(paint("v0.2.3", {.dimmed = true}, true), "\x1b[2mv0.2.3\x1b[0m");
  EXPECT_EQ(paint("ok", {Color::Green}, false), "ok");
  // An empty style adds nothing even with escapes on, not even the reset.
  EXPECT_EQ(paint("ok", {}, true), "ok");
}

TEST(Paint, RedYellowCyanCodes) {
  EXPECT_EQ(paint("a", {Color::Red}, true), "\x1b[31ma\x1b[0m");
  EXPECT_EQ(paint("a", {Color::Yellow}, true), "\x1b[33ma\x1b[0m");
  EXPECT_EQ(paint("a", {Color::Cyan}, true), "\x1b[36ma\x1b[0m");
}

TEST(Paint, UnderlinedBlueLink) {
  EXPECT_EQ(paint("host", {.color = Color::Blue, .underline = true}, true), "\x1b[4;34mhost\x1b[0m");
  EXPECT_EQ(paint("host", {.color = Color::Blue, .underline = true}, false), "host");
}

// The switch is never cleared, so it is flipped in a child process.
TEST(NoColorSwitch, TurnsOffSymbolsAndEscapesEvenWhenForced) {
  // Both force variables are set first, so `before` is true whatever the child's stdout is. Exit
  // code 0 needs both decisions on before the switch and both off after it, which shows that the
  // switch outranks the variables.
  EXPECT_EXIT(
      {
        setenv("FORCE_COLOR", "1", 1);
        setenv("CLICOLOR_FORCE", "1", 1);
        bool before = colors_enabled() && color_escapes_enabled();
        disable_colors();
        bool after = colors_enabled() || color_escapes_enabled();
        std::exit(before && !after && colors_disabled() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(PlainSwitch, IsOffUntilSet) {
  // The initial value is read before the switch is set; the other order could not tell a default
  // of on from a working switch.
  EXPECT_EXIT(
      {
        bool before = plain_output();
        enable_plain_output();
        std::exit(!before && plain_output() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vantrel::output
