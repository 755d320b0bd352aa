/*
 * Registers the `init` subcommand and ties its two switches to the fields of the Init record that
 * add_command returns with it; `handlers` lets a caller substitute what runs on that record.
 */
#include "cli/arguments.hpp"
#include "commands/command_builder.hpp"
#include "commands/init/init.hpp"

namespace vantrel::commands::init {

void add_init_command(CLI::App& root, cli::TreeState& tree, InitHandlers handlers) {
  auto [init, record] = add_command<Init>(root, "init", "Set up vantrel for this project", tree, handlers.init);
  cli::add_switch(init, "--workspace", "Create a workspace (multi-repo project) instead of a single-repo project",
                  record.workspace);
  cli::add_switch(init, "-y,--yes", "Skip interactive prompts (auto-accept defaults, required for CI/CD)", record.yes);
}

}  // namespace vantrel::commands::init
