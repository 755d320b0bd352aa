#include "output/terminal_program.hpp"

#include <array>
#include <string_view>

#include "text/case.hpp"

namespace vantrel::output {

namespace {

struct KnownTerminal {
  std::string_view variable_value;
  std::string_view name;
  bool tui_supported;
};

constexpr std::array kKnownTermPrograms{
    KnownTerminal{"tmux", "tmux", true},         KnownTerminal{"vscode", "VS Code", true},
    KnownTerminal{"ghostty", "Ghostty", true},   KnownTerminal{"iTerm.app", "iTerm2", true},
    KnownTerminal{"WarpTerminal", "Warp", true}, KnownTerminal{"Apple_Terminal", "Terminal.app", false},
};

// Variables set by terminals that leave TERM_PROGRAM alone, in the order they are checked.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kTerminalMarkers{{
    {"KITTY_WINDOW_ID", "Kitty"},
    {"ALACRITTY_SOCKET", "Alacritty"},
    {"ALACRITTY_LOG", "Alacritty"},
    {"WEZTERM_EXECUTABLE", "WezTerm"},
    {"GHOSTTY_RESOURCES_DIR", "Ghostty"},
    {"WT_SESSION", "Windows Terminal"},
}};

// Terminal emulators of the xterm, rxvt and PuTTY families render the interface poorly.
bool is_limited_emulator(std::string_view program) {
  const std::string name = text::to_ascii_lower(program);
  return name.find("xterm") != std::string::npos || name.find("rxvt") != std::string::npos ||
         name.find("putty") != std::string::npos;
}

TerminalInfo from_term_program(const std::string& program) {
  for (const auto& known : kKnownTermPrograms) {
    if (program == known.variable_value) return {std::string(known.name), known.tui_supported};
  }
  return {program, !is_limited_emulator(program)};
}

}  // namespace

TerminalInfo detect_terminal(const config::EnvLookup& env) {
  if (auto program = config::env_text("TERM_PROGRAM", env)) return from_term_program(*program);
  for (const auto& [variable, name] : kTerminalMarkers) {
    if (config::env_text(variable, env)) return {std::string(name), true};
  }
  return {"unknown", true};
}

}  // namespace vantrel::output
