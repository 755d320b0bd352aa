#pragma once

// One line of the status overview's checks: "  auth       ✓ ada@example.com".

#include <cstdint>
#include <string>
#include <string_view>

#include "output/printers.hpp"

namespace vantrel::commands::status {

// The order is part of the type: Ok, Warning, Error, Inactive.
enum class CheckState : std::uint8_t { Ok, Warning, Error, Inactive };

// The outcome of one check: its state and the text shown after the mark.
struct StatusCheck {
  CheckState state = CheckState::Inactive;
  std::string text;

  bool operator==(const StatusCheck&) const = default;
};

// "  {label:10} {mark} {text}". With colours enabled the mark is "✓", "⚠", "✗" or "•" in green,
// yellow, red or bright black, and the text of a warning, error or inactive check is yellow, red
// or dimmed; without them the mark is "[OK]", "[!!]", "[XX]" or "[--]" and nothing is coloured.
// Only `mode.colors` picks the marks (--plain and a dumb terminal do not); `mode.escapes` says
// whether colours become escape sequences. Control characters of the text are dropped, since it
// may come from the service, the repository or a sidecar.
std::string format_check_line(std::string_view label, const StatusCheck& check, const output::OutputMode& mode);

}  // namespace vantrel::commands::status
