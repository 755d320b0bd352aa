#pragma once

// The account commands: `vantrel auth login | logout | status` (signing in with the device code,
// forgetting the stored sign-in, and showing where the token comes from, whose it is and when it
// expires) and `vantrel whoami` (the signed-in user's e-mail, name and role, without symbols or
// indentation). `whoami` lives here because it shares the sign-in checks and lines of `auth`.
//
// Each prints to the context's terminal and ends successfully in every signed-in, signed-out,
// expired or unreachable state. Errors go to the entry: vault failures, a failed token check of
// `status`, and for `login` every failure of the device-code exchange and of the final user
// call. A stored sign-in is ended only when the service rejects its token (401 or 403).

#include "cli/cli_fwd.hpp"
#include "cli/tree_state.hpp"
#include "commands/auth/auth_records.hpp"
#include "commands/invocation.hpp"

namespace vantrel::commands::auth {

void run_login(const AuthLogin& args, CommandContext& context);
void run_logout(const AuthLogout& args, CommandContext& context);
void run_status(const AuthStatus& args, CommandContext& context);
void run_whoami(const Whoami& args, CommandContext& context);

struct AuthHandlers {
  Handler<AuthLogin> login = run_login;
  Handler<AuthLogout> logout = run_logout;
  Handler<AuthStatus> status = run_status;
};

struct WhoamiHandlers {
  Handler<Whoami> whoami = run_whoami;
};

void add_auth_command(CLI::App& root, cli::TreeState& tree, AuthHandlers handlers = {});
void add_whoami_command(CLI::App& root, cli::TreeState& tree, WhoamiHandlers handlers = {});

}  // namespace vantrel::commands::auth
