#pragma once

// The "Quick actions:" part of the status overview: what to run next, given the checks.

#include <string>
#include <string_view>
#include <vector>

#include "commands/status/status_check.hpp"
#include "output/printers.hpp"

namespace vantrel::commands::status {

struct NextStepHint {
  std::string_view command;
  std::string_view description;

  bool operator==(const NextStepHint&) const = default;
};

// Signed out: sign in. Signed in: `vantrel code` (worded for registering the project when the
// project check says it is not linked), then `vantrel org info` when no organisation is known.
// Always last: `vantrel --help`.
std::vector<NextStepHint> next_step_hints(const StatusCheck& auth, const StatusCheck& org, const StatusCheck& project);

// "Quick actions:" (dimmed with colours enabled).
std::string quick_actions_heading(const output::OutputMode& mode);

// "  {command:<20} {description}"; with colours enabled the command cyan and the description
// dimmed.
std::string format_hint_line(const NextStepHint& hint, const output::OutputMode& mode);

}  // namespace vantrel::commands::status
