#pragma once

// The bare `vantrel`: the status overview (overview.hpp), run when no subcommand is given.

#include "cli/cli_fwd.hpp"
#include "cli/tree_state.hpp"
#include "commands/invocation.hpp"

namespace vantrel::commands::status {

// The bare program's record: it takes no arguments of its own.
struct Overview {
  friend bool operator==(const Overview&, const Overview&) = default;
};

// The overview over the context's terminal and service.
void run_overview(const Overview& args, CommandContext& context);

struct StatusHandlers {
  Handler<Overview> overview = run_overview;
};

// Makes the root deliver the overview when the parse chose no subcommand.
void add_status_overview(CLI::App& root, cli::TreeState& tree, StatusHandlers handlers = {});

}  // namespace vantrel::commands::status
