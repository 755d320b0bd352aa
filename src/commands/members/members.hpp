/*
 * Pairs a plain record for each member command with the function that runs it. add_members_command
 * ties the command line to the record's fields, and the handler of the same record type in
 * MembersHandlers takes the filled record together with the context.
 */
#pragma once

// `vantrel members …`: none of the member commands is available from the terminal yet; each
// answers where to do it instead.

#include <optional>
#include <string>

#include "cli/cli_fwd.hpp"
#include "cli/tree_state.hpp"
#include "commands/invocation.hpp"

namespace vantrel::commands::members {

using OptionalText = std::optional<std::string>;

struct MembersList {
  OptionalText org;
  friend bool operator==(const MembersList&, const MembersList&) = default;
};
struct MembersInvite {
  std::string email;
  // Stands when the role option is left out; MembersUpdate has no such default because its role
  // option is required.
  std::string role = "member";
  OptionalText org;
  friend bool operator==(const MembersInvite&, const MembersInvite&) = default;
};
struct MembersUpdate {
  std::string member;
  std::string role;
  OptionalText org;
  friend bool operator==(const MembersUpdate&, const MembersUpdate&) = default;
};
struct MembersRemove {
  std::string member;
  OptionalText org;
  bool force = false;
  friend bool operator==(const MembersRemove&, const MembersRemove&) = default;
};
struct MembersInvitations {
  OptionalText org;
  friend bool operator==(const MembersInvitations&, const MembersInvitations&) = default;
};

void run_list(const MembersList& args, CommandContext& context);
void run_invite(const MembersInvite& args, CommandContext& context);
void run_update(const MembersUpdate& args, CommandContext& context);
void run_remove(const MembersRemove& args, CommandContext& context);
void run_invitations(const MembersInvitations& args, CommandContext& context);

// Each field starts as the matching run_ function, so a caller can replace one handler and keep
// the rest. The Handler's record type must match the command's, which stops two handlers from
// being swapped.
struct MembersHandlers {
  Handler<MembersList> list = run_list;
  Handler<MembersInvite> invite = run_invite;
  Handler<MembersUpdate> update = run_update;
  Handler<MembersRemove> remove = run_remove;
  Handler<MembersInvitations> invitations = run_invitations;
};

void add_members_command(CLI::App& root, cli::TreeState& tree, MembersHandlers handlers = {});

}  // namespace vantrel::commands::members
