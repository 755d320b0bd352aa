#pragma once

// `vantrel` without a subcommand: the banner, five check lines (auth, org, project, agents,
// sidecar) and the commands to try next.
//
//   show_overview(overview_probes(context), context.terminal);
//
// Before the screen the user may be offered the interactive sign-in; after that, every failure
// becomes the text of its check line. The empty line and the banner are shown at once, the rest
// in one write at the end.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_context.hpp"
#include "commands/status/service_checks.hpp"
#include "output/terminal.hpp"
#include "services/project/git_detector.hpp"
#include "types/api/daemon_status.hpp"

namespace vantrel::commands::status {

// How the overview reaches the service, the repository and the sidecars; each check turns the
// failures of its probe into its line.
struct OverviewProbes {
  // The sign-in guard: a token (also put on the client), or its AppError. It may ask the user.
  std::function<std::string()> ensure_authenticated;
  AccountProbes account;
  std::function<std::vector<types::api::Organization>()> list_organizations;
  ProjectProbes project;
  std::function<std::optional<types::api::DaemonStatus>()> discover_running;
  // The directory whose `.claude/agents` is counted; empty: the working directory.
  std::filesystem::path working_dir;
};

// The probes over a connection of the context (the sign-in asking through its terminal), the
// repository of the working directory and the sidecars of this user.
OverviewProbes overview_probes(CommandContext& context);

// Shows the overview on the terminal, in its look. Throws the sign-in's AppError when it is not
// one of the absorbed ones (signed out, service unreachable or unavailable, sign-in declined),
// before anything is shown, and Io when the screen cannot be written.
void show_overview(const OverviewProbes& probes, output::Terminal& terminal);

}  // namespace vantrel::commands::status
