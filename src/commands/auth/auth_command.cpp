// `auth` and `whoami`.

#include "cli/conventions.hpp"
#include "commands/auth/auth.hpp"
#include "commands/command_builder.hpp"

namespace vantrel::commands::auth {

// Hangs the three subcommands under `auth`, each bound to its record type and to a handler the
// caller may replace, since `handlers` defaults to the run_ functions.
void add_auth_command(CLI::App& root, cli::TreeState& tree, AuthHandlers handlers) {
  CLI::App& auth = cli::make_family(*root.add_subcommand("auth", "Log in, log out, check status"));
  add_command<AuthLogin>(auth, "login", "Log in to vantrel", tree, handlers.login);
  add_command<AuthLogout>(auth, "logout", "Log out of vantrel", tree, handlers.logout);
  add_command<AuthStatus>(auth, "status", "Show authentication status", tree, handlers.status);
}

// Attached to the root, so it is typed `vantrel whoami` with no `auth` before it.
void add_whoami_command(CLI::App& root, cli::TreeState& tree, WhoamiHandlers handlers) {
  add_command<Whoami>(root, "whoami", "Show current user", tree, handlers.whoami);
}

}  // namespace vantrel::commands::auth
