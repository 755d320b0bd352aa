/*
 * Builds the `members` family under the root command. For each subcommand, add_command takes the
 * handler and hands back the parser node and its record, and the options are then attached to that
 * record's fields. A field's starting value therefore matters wherever its option may be omitted.
 */
#include "cli/arguments.hpp"
#include "cli/conventions.hpp"
#include "commands/command_builder.hpp"
#include "commands/members/members.hpp"

namespace vantrel::commands::members {

void add_members_command(CLI::App& root, cli::TreeState& tree, MembersHandlers handlers) {
  // Shared by all five subcommands, so the organisation flag and its help text cannot drift apart.
  constexpr const char* kOrg = "-o,--org";
  constexpr const char* kOrgHelp = "Organization slug";
  CLI::App& members = cli::make_family(*root.add_subcommand("members", "Team members and roles"));

  auto [list, list_record] = add_command<MembersList>(members, "list", "List team members", tree, handlers.list);
  cli::add_text(list, kOrg, kOrgHelp, list_record.org);

  auto [invite, invite_record] =
      add_command<MembersInvite>(members, "invite", "Invite a new member", tree, handlers.invite);
  cli::add_positional(invite, "<EMAIL>", "Email address", invite_record.email);
  // Optional: `members invite <EMAIL>` without -r leaves the record's starting role, "member".
  cli::add_text(invite, "-r,--role", "Role", invite_record.role);
  cli::add_text(invite, kOrg, kOrgHelp, invite_record.org);

  auto [update, update_record] =
      add_command<MembersUpdate>(members, "update", "Update member role", tree, handlers.update);
  cli::add_positional(update, "<MEMBER>", "Member email or ID", update_record.member);
  // Required because the record's role starts empty and there is no sensible fallback for a change
  // of role; parsing fails before the handler runs when it is missing.
  cli::add_text(update, "-r,--role", "New role", update_record.role)->required();
  cli::add_text(update, kOrg, kOrgHelp, update_record.org);

  auto [remove, remove_record] =
      add_command<MembersRemove>(members, "remove", "Remove a member", tree, handlers.remove);
  cli::add_positional(remove, "<MEMBER>", "Member email or ID", remove_record.member);
  cli::add_text(remove, kOrg, kOrgHelp, remove_record.org);
  cli::add_switch(remove, "--force", "Skip confirmation", remove_record.force);

  auto [invitations, invitations_record] =
      add_command<MembersInvitations>(members, "invitations", "List pending invitations", tree, handlers.invitations);
  cli::add_text(invitations, kOrg, kOrgHelp, invitations_record.org);
}

}  // namespace vantrel::commands::members
