#pragma once

// `vantrel update`: installs the latest release, or with --check only looks for one.

#include <CLI/CLI.hpp>

#include "cli/tree_state.hpp"
#include "commands/invocation.hpp"
#include "commands/not_built.hpp"

namespace vantrel::commands::update {

struct Update {
  bool check = false;
  bool yes = false;
  friend bool operator==(const Update&, const Update&) = default;
};

struct UpdateHandlers {
  // `update --check`, whatever --yes says.
  Handler<Update> check = not_built<Update>("vantrel update --check");
  // `update` without --check; --yes skips the question.
  Handler<Update> install = not_built<Update>("vantrel update");
};

void add_update_command(CLI::App& root, cli::TreeState& tree, UpdateHandlers handlers = {});

}  // namespace vantrel::commands::update
