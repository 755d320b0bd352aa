#pragma once

// `vantrel` without a subcommand: the banner, five check lines (auth, org, project, agents,
// sidecar) and the commands to try next.
//
//   show_overview(overview_probes(context), context.terminal, context.runtime.get());
//
// Before the screen the user may be offered the interactive sign-in; after that, every failure
// becomes the text of its check line. The empty line and the banner are shown at once, the rest
// in one write at the end.
//
// The screen answers within a few seconds whatever the service does: the checks that ask the
// service run side by side on the runtime's blocking pool, all under one deadline
// (`service_time`, 3 s), and a check still waiting for the service then reads "no answer from
// the service". The service's requests share that deadline, so the waiting ends with the screen.
// Time the user spends answering the sign-in offer does not count: the deadline starts again
// after it.

#include <chrono>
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

namespace vantrel::runtime {
class Runtime;
}

namespace vantrel::commands::status {

inline constexpr std::chrono::milliseconds kServiceTime{3000};
inline constexpr std::string_view kNoAnswer = "no answer from the service";

// How the overview reaches the service, the repository and the sidecars; each check turns the
// failures of its probe into its line.
struct OverviewProbes {
  // The sign-in guard: a token (also put on the client), or its AppError. It may ask the user,
  // through the terminal it is given.
  std::function<std::string(output::Terminal&)> ensure_authenticated;
  AccountProbes account;
  std::function<std::vector<types::api::Organization>()> list_organizations;
  ProjectProbes project;
  std::function<std::optional<types::api::DaemonStatus>()> discover_running;
  // The directory whose `.claude/agents` is counted; empty: the working directory.
  std::filesystem::path working_dir;
  // Gives the service's requests from now on a deadline (none: the client's own limit).
  std::function<void(std::optional<std::chrono::steady_clock::time_point>)> answer_by;
  // How long the screen waits for the service, its checks together.
  std::chrono::milliseconds service_time = kServiceTime;
};

// The probes over a connection of the context (the sign-in asking through its terminal), the
// repository of the working directory and the sidecars of this user.
OverviewProbes overview_probes(CommandContext& context);

// Shows the overview on the terminal, in its look, running the service checks on `runtime`.
// Throws the sign-in's AppError when it is not one of the absorbed ones (signed out, service
// unreachable or unavailable, sign-in declined), before anything is shown, and Io when the
// screen cannot be written.
void show_overview(const OverviewProbes& probes, output::Terminal& terminal, runtime::Runtime& runtime);

}  // namespace vantrel::commands::status
