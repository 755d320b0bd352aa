#include "commands/command_builder.hpp"
#include "commands/status/overview.hpp"
#include "commands/status/status.hpp"
#include "runtime/lazy_runtime.hpp"

namespace vantrel::commands::status {

void run_overview(const Overview&, CommandContext& context) {
  show_overview(overview_probes(context), context.terminal, context.runtime.get());
}

void add_status_overview(CLI::App& root, cli::TreeState& tree, StatusHandlers handlers) {
  // The root's callback runs after those of the chosen subcommands: it delivers only when none did.
  root.callback([&tree, handlers = std::move(handlers)] {
    if (!tree.delivered.has_value()) tree.delivered = bind_invocation("", Overview{}, handlers.overview);
  });
}

}  // namespace vantrel::commands::status
