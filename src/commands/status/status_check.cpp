/*
 * Turns a check's state into a look and lays label, mark and text out on one line. The state alone
 * picks the look; the output mode then decides whether its symbol and styles or its plain marker
 * are used.
 */
#include "commands/status/status_check.hpp"

#include <fmt/format.h>

#include "output/color.hpp"
#include "output/terminal_text.hpp"

namespace vantrel::commands::status {
namespace {

struct CheckLook {
  std::string_view symbol;
  std::string_view marker;
  output::Style mark_style;
  output::Style text_style;
};

CheckLook look_of(CheckState state) {
  using output::Color;
  switch (state) {
    case CheckState::Ok:
      return {"✓", "[OK]", {Color::Green}, {}};
    case CheckState::Warning:
      return {"⚠", "[!!]", {Color::Yellow}, {Color::Yellow}};
    case CheckState::Error:
      return {"✗", "[XX]", {Color::Red}, {Color::Red}};
    case CheckState::Inactive:
      break;
  }
  return {"•", "[--]", {Color::BrightBlack}, {.dimmed = true}};
}

}  // namespace

std::string format_check_line(std::string_view label, const StatusCheck& check, const output::OutputMode& mode) {
  const CheckLook look = look_of(check.state);
  // Cleaned before painting, because the escape sequences added by painting contain control
  // characters themselves and would be damaged by a later cleaning.
  const std::string text = output::without_control_characters(check.text);
  // The label is padded to ten columns, so "auth" gets six spaces and the marks line up; a longer
  // label is not cut.
  if (!mode.colors) return fmt::format("  {:10} {} {}", label, look.marker, text);
  return fmt::format("  {:10} {} {}", label, output::paint(look.symbol, look.mark_style, mode.escapes),
                     output::paint(text, look.text_style, mode.escapes));
}

}  // namespace vantrel::commands::status
