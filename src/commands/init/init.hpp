#pragma once

// `vantrel init`: sets up vantrel for the project of the working directory.

#include <CLI/CLI.hpp>

#include "cli/tree_state.hpp"
#include "commands/invocation.hpp"
#include "commands/not_built.hpp"

namespace vantrel::commands::init {

struct Init {
  bool workspace = false;
  bool yes = false;
  friend bool operator==(const Init&, const Init&) = default;
};

struct InitHandlers {
  Handler<Init> init = not_built<Init>("vantrel init");
};

void add_init_command(CLI::App& root, cli::TreeState& tree, InitHandlers handlers = {});

}  // namespace vantrel::commands::init
