/*
 * Defines the org family under the root. Each add_command call ties a record type to its handler
 * and yields the subcommand together with the record its options fill, so an option must be bound
 * to the record that came with its own subcommand.
 */
#include "cli/arguments.hpp"
#include "cli/conventions.hpp"
#include "commands/command_builder.hpp"
#include "commands/org/org.hpp"

namespace vantrel::commands::org {

void add_org_command(CLI::App& root, cli::TreeState& tree, OrgHandlers handlers) {
  constexpr const char* kOrg = "-o,--org";
  constexpr const char* kOrgHelp = "Organization slug";
  CLI::App& org = cli::make_family(*root.add_subcommand("org", "Organization settings"));

  auto [info, info_record] = add_command<OrgInfo>(org, "info", "Show organization info", tree, handlers.info);
  cli::add_text(info, kOrg, kOrgHelp, info_record.org);

  auto [update, update_record] =
      add_command<OrgUpdate>(org, "update", "Update organization settings", tree, handlers.update);
  cli::add_text(update, kOrg, kOrgHelp, update_record.org);
  cli::add_text(update, "--name", "New name", update_record.name);

  auto [remove, remove_record] = add_command<OrgDelete>(org, "delete", "Delete organization", tree, handlers.remove);
  // OrgDelete::org cannot express absence, so the parser has to insist on the option; otherwise an
  // omitted slug would look like an empty one.
  cli::add_text(remove, kOrg, kOrgHelp, remove_record.org)->required();
  cli::add_switch(remove, "--force", "Skip confirmation", remove_record.force);
}

}  // namespace vantrel::commands::org
