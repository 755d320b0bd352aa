#pragma once

// `vantrel members …`: none of the member commands is available from the terminal yet; each
// answers where to do it instead.

#include "cli/admin_records.hpp"
#include "commands/command_context.hpp"

namespace vantrel::commands::members {

void run_list(const cli::MembersList& args, CommandContext& context);
void run_invite(const cli::MembersInvite& args, CommandContext& context);
void run_update(const cli::MembersUpdate& args, CommandContext& context);
void run_remove(const cli::MembersRemove& args, CommandContext& context);
void run_invitations(const cli::MembersInvitations& args, CommandContext& context);

}  // namespace vantrel::commands::members
