/*
 * Defines the playbooks family with its list and show subcommands. Parsed options land in the
 * record returned beside each subcommand, and the handler from the given set receives that record
 * when the command runs.
 */
#include "cli/arguments.hpp"
#include "cli/conventions.hpp"
#include "commands/command_builder.hpp"
#include "commands/playbooks/playbooks.hpp"

namespace vantrel::commands::playbooks {

void add_playbooks_command(CLI::App& root, cli::TreeState& tree, PlaybooksHandlers handlers) {
  CLI::App& playbooks =
      cli::make_family(*root.add_subcommand("playbooks", "View playbooks and conventions applied to your projects"));

  auto [list, list_record] = add_command<PlaybooksList>(
      playbooks, "list", "List applicable playbooks for the current project", tree, handlers.list);
  cli::add_text(list, "-o,--org", "Organization slug", list_record.org);
  // Accepted by the parser, but list::run answers it with a notice and does not filter by it.
  cli::add_text(list, "-p,--project", "Project slug", list_record.project);
  cli::add_switch(list, "-d,--detail", "Show detailed convention list", list_record.detail);

  auto [show, show_record] =
      add_command<PlaybooksShow>(playbooks, "show", "Show playbook details", tree, handlers.show);
  // The id is that of a subscription, which show::run looks up within the chosen organization.
  cli::add_positional(show, "<ID>", "Subscription ID", show_record.id);
  cli::add_text(show, "-o,--org", "Organization slug", show_record.org);
}

}  // namespace vantrel::commands::playbooks
