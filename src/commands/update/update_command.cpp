/*
 * Registers the update subcommand with a single handler, which chooses between checking and
 * installing from the parsed record when the command runs.
 */
#include "cli/arguments.hpp"
#include "commands/command_builder.hpp"
#include "commands/update/update.hpp"

namespace vantrel::commands::update {

void add_update_command(CLI::App& root, cli::TreeState& tree, UpdateHandlers handlers) {
  // Holds its own copy of the handlers, since the parameter is gone by the time the stored command
  // is run.
  const Handler<Update> run = [handlers](const Update& args, CommandContext& context) {
    (args.check ? handlers.check : handlers.install)(args, context);
  };
  auto [update, record] = add_command<Update>(root, "update", "Update vantrel to the latest version", tree, run);
  cli::add_switch(update, "--check", "Just check for updates without installing", record.check);
  cli::add_switch(update, "-y,--yes", "Install without prompting for confirmation", record.yes);
}

}  // namespace vantrel::commands::update
