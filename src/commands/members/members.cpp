/*
 * Ends each of the five member commands by throwing a not-implemented AppError whose message names
 * the command and points to the dashboard. The record and the context are unnamed parameters, so
 * what the user typed, such as an email or a role, never changes the outcome.
 */
#include "commands/members/members.hpp"

#include "errors/app_error.hpp"

namespace vantrel::commands::members {

void run_list(const MembersList&, CommandContext&) {
  throw AppError::not_implemented("vantrel members list is not available yet — view members in the dashboard");
}

void run_invite(const MembersInvite&, CommandContext&) {
  throw AppError::not_implemented("vantrel members invite is not available yet — invite members from the dashboard");
}

void run_update(const MembersUpdate&, CommandContext&) {
  throw AppError::not_implemented("vantrel members update is not available yet — manage members in the dashboard");
}

void run_remove(const MembersRemove&, CommandContext&) {
  throw AppError::not_implemented("vantrel members remove is not available yet — manage members in the dashboard");
}

void run_invitations(const MembersInvitations&, CommandContext&) {
  throw AppError::not_implemented(
      "vantrel members invitations is not available yet — view invitations in the dashboard");
}

}  // namespace vantrel::commands::members
