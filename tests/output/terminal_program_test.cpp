#include "output/terminal_program.hpp"

#include <gtest/gtest.h>

#include <map>

namespace vantrel::output {
namespace {

TerminalInfo detect(std::map<std::string, std::string, std::less<>> vars) {
  return detect_terminal([&vars](std::string_view name) -> std::optional<std::string> {
    auto found = vars.find(name);
    if (found == vars.end()) return std::nullopt;
    return found->second;
  });
}

void expect_terminal(const TerminalInfo& info, const std::string& name, bool tui_supported) {
  EXPECT_EQ(info.name, name);
  EXPECT_EQ(info.tui_supported, tui_supported) << name;
}

TEST(DetectTerminal, KnownTermPrograms) {
  expect_terminal(detect({{"TERM_PROGRAM", "tmux"}}), "tmux", true);
  expect_terminal(detect({{"TERM_PROGRAM", "vscode"}}), "VS Code", true);
  expect_terminal(detect({{"TERM_PROGRAM", "ghostty"}}), "Ghostty", true);
  expect_terminal(detect({{"TERM_PROGRAM", "iTerm.app"}}), "iTerm2", true);
  expect_terminal(detect({{"TERM_PROGRAM", "WarpTerminal"}}), "Warp", true);
  expect_terminal(detect({{"TERM_PROGRAM", "Apple_Terminal"}}), "Terminal.app", false);
}

TEST(DetectTerminal, OtherTermProgramsKeepTheirNameAndFlagOldEmulators) {
  expect_terminal(detect({{"TERM_PROGRAM", "XTerm-Custom"}}), "XTerm-Custom", false);
  expect_terminal(detect({{"TERM_PROGRAM", "urxvt"}}), "urxvt", false);
  expect_terminal(detect({{"TERM_PROGRAM", "PuTTY"}}), "PuTTY", false);
  expect_terminal(detect({{"TERM_PROGRAM", "Hyper"}}), "Hyper", true);
  expect_terminal(detect({{"TERM_PROGRAM", "TMUX"}}), "TMUX", true);  // comparisons are case-sensitive
}

TEST(DetectTerminal, EmptyTermProgramStillDecides) {
  expect_terminal(detect({{"TERM_PROGRAM", ""}, {"KITTY_WINDOW_ID", "1"}}), "", true);
}

TEST(DetectTerminal, FallbackVariablesInOrder) {
  expect_terminal(detect({{"KITTY_WINDOW_ID", ""}, {"WT_SESSION", "x"}}), "Kitty", true);
  expect_terminal(detect({{"ALACRITTY_SOCKET", "/tmp/s"}}), "Alacritty", true);
  expect_terminal(detect({{"ALACRITTY_LOG", "/tmp/l"}}), "Alacritty", true);
  expect_terminal(detect({{"WEZTERM_EXECUTABLE", "/usr/bin/wezterm"}, {"GHOSTTY_RESOURCES_DIR", "/g"}}), "WezTerm",
                  true);
  expect_terminal(detect({{"GHOSTTY_RESOURCES_DIR", "/g"}}), "Ghostty", true);
  expect_terminal(detect({{"WT_SESSION", "abc"}}), "Windows Terminal", true);
  expect_terminal(detect({{"TERM", "xterm"}}), "unknown", true);
}

TEST(DetectTerminal, InvalidUtf8TermProgramFallsThrough) {
  expect_terminal(detect({{"TERM_PROGRAM", "\xff"}, {"WT_SESSION", "1"}}), "Windows Terminal", true);
}

}  // namespace
}  // namespace vantrel::output
