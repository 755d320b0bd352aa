#pragma once

// `vantrel auth login | logout | status`: signing in with the device code, forgetting the stored
// sign-in, and showing where the token comes from, whose it is and when it expires.
//
// Each prints to standard output and ends successfully in every signed-in, signed-out, expired
// or unreachable state. Errors go to the dispatcher: vault failures, a failed token check of
// `status`, and for `login` every failure of the device-code exchange and of the final user
// call. A stored sign-in is ended only when the service rejects its token (401 or 403).

#include "cli/account_records.hpp"
#include "commands/account_deps.hpp"
#include "commands/command_context.hpp"

namespace vantrel::commands::auth {

void login(const AccountDeps& deps);
void logout(const AccountDeps& deps);
void status(const AccountDeps& deps);

// The dispatcher's rows: each runs its command over AccountDeps::standard().
void run_login(const cli::AuthLogin& args, CommandContext& context);
void run_logout(const cli::AuthLogout& args, CommandContext& context);
void run_status(const cli::AuthStatus& args, CommandContext& context);

}  // namespace vantrel::commands::auth
