#pragma once

// `vantrel` without a subcommand: the banner, five check lines (auth, org, project, agents,
// sidecar) and the commands to try next.
//
//   auto deps = OverviewDeps::standard();   // this process's service, vault, repository, sidecars
//   show_overview(deps);
//
// Before the screen the user may be offered the interactive sign-in; after that, every failure
// becomes the text of its check line. The empty line and the banner are shown at once, the rest
// in one write at the end.

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_context.hpp"
#include "main/status/service_checks.hpp"
#include "output/printers.hpp"
#include "services/project/git_detector.hpp"
#include "types/api/daemon_status.hpp"

namespace vantrel::main::status {

struct OverviewDeps {
  // The sign-in guard: a token (also put on the client), or its AppError. It may ask the user.
  std::function<std::string()> ensure_authenticated;
  AccountProbes account;
  std::function<std::vector<types::api::Organization>()> list_organizations;
  ProjectProbes project;
  std::function<std::optional<types::api::DaemonStatus>()> discover_running;
  // The directory whose `.claude/agents` is counted; empty: the working directory.
  std::filesystem::path working_dir;

  // Shows text at once (the banner).
  std::function<void(std::string_view text)> show;
  // Where the buffered screen is written.
  std::FILE* out = stdout;
  output::OutputMode mode;

  // A client of the configured service with a sign-in manager over it, this process's
  // terminal, repository, sidecars and output switches.
  static OverviewDeps standard();
};

// Shows the overview. Throws the sign-in's AppError when it is not one of the absorbed ones
// (signed out, service unreachable or unavailable, sign-in declined), before anything is
// shown, and Io when the screen cannot be written.
void show_overview(const OverviewDeps& deps);

// The dispatcher's row.
void run(commands::CommandContext& context);

}  // namespace vantrel::main::status
