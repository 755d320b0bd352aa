/*
 * Turns the finished auth, org and project checks into the closing command hints and lays out
 * their heading and lines. The hints depend on each check's state, and for the project also on its
 * text.
 */
#include "commands/status/next_steps.hpp"

#include <fmt/format.h>

#include "output/color.hpp"

namespace vantrel::commands::status {
namespace {

using namespace output::styles;
constexpr output::Style kCommandStyle{output::Color::Cyan};

bool project_not_linked(const StatusCheck& project) {
  // Relies on the wording project_check gives an unmatched repository, "{} (not linked)"; changing
  // it there would silently lose the registration hint. Other warnings, such as "git detection
  // failed", do not match.
  return project.state == CheckState::Warning && project.text.find("not linked") != std::string::npos;
}

}  // namespace

std::vector<NextStepHint> next_step_hints(const StatusCheck& auth, const StatusCheck& org, const StatusCheck& project) {
  std::vector<NextStepHint> hints;
  if (auth.state != CheckState::Ok) {
    hints.push_back({"vantrel auth login", "Connect your account"});
  } else {
    hints.push_back(project_not_linked(project) ? NextStepHint{"vantrel code", "Register this project with vantrel"}
                                                : NextStepHint{"vantrel code", "Code with your team's agents"});
    // Inactive covers both "none" and "-" from org_check; a Warning after a missed deadline adds
    // no hint.
    if (org.state == CheckState::Inactive) hints.push_back({"vantrel org info", "View organization"});
  }
  hints.push_back({"vantrel --help", "All commands"});
  return hints;
}

std::string quick_actions_heading(const output::OutputMode& mode) {
  constexpr std::string_view heading = "Quick actions:";
  return mode.colors ? output::paint(heading, kDimmed, mode.escapes) : std::string(heading);
}

std::string format_hint_line(const NextStepHint& hint, const output::OutputMode& mode) {
  // "vantrel code" has 12 characters, so 8 spaces fill its column.
  if (!mode.colors) return fmt::format("  {:<20} {}", hint.command, hint.description);
  // Padded before painting, so that the escapes do not count towards the 20 columns.
  return fmt::format("  {} {}", output::paint(fmt::format("{:<20}", hint.command), kCommandStyle, mode.escapes),
                     output::paint(hint.description, kDimmed, mode.escapes));
}

}  // namespace vantrel::commands::status
