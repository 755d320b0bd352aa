#include <fmt/format.h>

#include "commands/auth.hpp"
#include "config/service_settings.hpp"

namespace vantrel::commands::auth {

namespace style = services::sign_in_style;

void logout(const AccountDeps& deps) {
  const services::SignInConsole& console = deps.console;
  if (!deps.auth->get_access_token()) {
    console.print(fmt::format("{} Not logged in\n", console.paint("\u2192", style::grey)));
    return;
  }
  deps.auth->clear_tokens();
  console.print(fmt::format("{} {}\n", console.paint("\u2713", style::green), console.paint("Logged out", style::green)));
  // Logging out cannot touch the environment: say so rather than let the user think they are out.
  if (config::env_token()) {
    console.print("\n");
    console.print(fmt::format("  {} {} still signs you in until it is unset\n", console.paint("\u2192", style::grey),
                              console.paint("VANTREL_TOKEN", style::cyan)));
  }
}

void run_logout(const cli::AuthLogout&, CommandContext&) { logout(AccountDeps::standard()); }

}  // namespace vantrel::commands::auth
