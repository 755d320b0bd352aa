#pragma once

// The terminal as the interactive sign-in sees it: where its lines go, whether the standard
// streams are terminals, the yes/no question and the browser. Tests replace every member.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "output/color.hpp"

namespace vantrel::services {

struct SignInConsole {
  // Writes text to standard output.
  std::function<void(std::string_view text)> write;
  // Whether painted text carries colour escapes.
  bool escapes = false;
  bool stdin_is_terminal = false;
  bool stdout_is_terminal = false;
  // A yes/no question with yes as the default; none when it cannot be asked or answered.
  std::function<std::optional<bool>(std::string_view question)> confirm;
  // Opens the address in the browser; whether that worked.
  std::function<bool(std::string_view address)> open_browser;

  // This process's terminal: standard output, the line prompt, the system's browser opener.
  static SignInConsole standard();

  std::string paint(std::string_view text, output::Style style) const { return output::paint(text, style, escapes); }
  void print(std::string_view text) const { write(text); }
};

// The colours of the sign-in lines.
namespace sign_in_style {
inline constexpr output::Style plain{};
inline constexpr output::Style grey{.color = output::Color::BrightBlack};
inline constexpr output::Style green{.color = output::Color::Green};
inline constexpr output::Style bold_green{.color = output::Color::Green, .bold = true};
inline constexpr output::Style red{.color = output::Color::Red};
inline constexpr output::Style yellow{.color = output::Color::Yellow};
inline constexpr output::Style cyan{.color = output::Color::Cyan};
inline constexpr output::Style bold_cyan{.color = output::Color::Cyan, .bold = true};
inline constexpr output::Style bright_cyan{.color = output::Color::BrightCyan};
inline constexpr output::Style bold{.bold = true};
}  // namespace sign_in_style

}  // namespace vantrel::services
