#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config/environment.hpp"

namespace vantrel::output {

// Two separate questions decide how coloured output looks:
//
// colors_enabled() - should the printers use their coloured symbols ("✓") rather than the
//   bracketed markers ("[OK]")? --no-color and a non-empty NO_COLOR say no, a non-empty
//   FORCE_COLOR says yes, otherwise only when stdout is a terminal.
//
// color_escapes_enabled() - does painted text carry ANSI escape sequences at all? --no-color
//   says no; CLICOLOR_FORCE (other than "0") says yes; NO_COLOR, even empty, says no;
//   otherwise yes when CLICOLOR is not "0" and stdout is a terminal.
//
// So with FORCE_COLOR set and stdout piped, the symbols appear, but without escapes.
// Each check has a form that takes its inputs, for tests.

enum class Color { Red, Green, Yellow, Cyan, BrightBlack, BrightCyan, Blue };

// A foreground colour and styles. Only these colours and styles are used by the program.
struct Style {
  std::optional<Color> color;
  bool bold = false;
  bool dimmed = false;
  bool underline = false;
};

// The styles that the command output shares; a file that uses them says
// `using namespace output::styles;`.
namespace styles {
inline constexpr Style kBold{.bold = true};
inline constexpr Style kDimmed{.dimmed = true};
inline constexpr Style kDim{.dimmed = true};
inline constexpr Style kGrey{.color = Color::BrightBlack};
inline constexpr Style kCyan{.color = Color::Cyan};
inline constexpr Style kGreen{.color = Color::Green};
inline constexpr Style kYellow{.color = Color::Yellow};
inline constexpr Style kRed{.color = Color::Red};
}  // namespace styles

bool stdout_is_terminal();

bool colors_enabled();
bool colors_enabled(bool color_disabled, const config::EnvLookup& env, bool stdout_terminal);

bool color_escapes_enabled();
bool color_escapes_enabled(bool color_disabled, const config::EnvLookup& env, bool stdout_terminal);

// TERM is exactly "dumb".
bool is_dumb_terminal(const config::EnvLookup& env = config::process_env());

// The text in the style, wrapped in SGR escapes ending with a reset, when escapes are on
// (by this process's rule, or as given); otherwise the text unchanged.
std::string paint(std::string_view text, Style style);
std::string paint(std::string_view text, Style style, bool escapes);

}  // namespace vantrel::output
