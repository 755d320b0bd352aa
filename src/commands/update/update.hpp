#pragma once

// `vantrel update`: installs the latest release, or with --check only looks for one.

#include "cli/cli_fwd.hpp"
#include "cli/tree_state.hpp"
#include "commands/invocation.hpp"
#include "output/terminal.hpp"
#include "services/update/update_service.hpp"

namespace vantrel::commands::update {

struct Update {
  bool check = false;
  bool yes = false;
  friend bool operator==(const Update&, const Update&) = default;
};

// `update --check`: the banner, the forced check and what it found; installs nothing. Throws
// the check's AppError.
void check_updates(output::Terminal& terminal, const services::update_service::ReleaseFeed& feed);

// `update`: the forced check, then, for a newer release, the question (skipped with `yes`; a
// question that cannot be asked counts as no: "Update cancelled") and the installation of the
// version the check found. The installation lock is held from the check on when it is free, so
// that a background installer gives way while the question waits. Returns false when the installation failed (after
// saying so, with the release page for a manual download). Throws the check's AppError.
bool install_update(bool yes, output::Terminal& terminal, const services::update_service::ReleaseFeed& feed,
                    const services::update_service::InstallOptions& options);

void run_check(const Update& args, CommandContext& context);
// A failed installation ends the process with status 1 once everything is printed.
void run_install(const Update& args, CommandContext& context);

struct UpdateHandlers {
  // `update --check`, whatever --yes says.
  Handler<Update> check = run_check;
  // `update` without --check; --yes skips the question.
  Handler<Update> install = run_install;
};

void add_update_command(CLI::App& root, cli::TreeState& tree, UpdateHandlers handlers = {});

}  // namespace vantrel::commands::update
