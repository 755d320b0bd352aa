#include <fmt/format.h>

#include "commands/auth/auth.hpp"
#include "config/service_settings.hpp"
#include "errors/app_error.hpp"
#include "output/terminal.hpp"
#include "services/sign_in/auth_manager.hpp"
#include "services/sign_in/onboarding.hpp"

namespace vantrel::commands::auth {

namespace {

namespace style = services::sign_in_style;

bool has_sign_in(const ServiceConnection& service) {
  try {
    return service.auth->get_access_token().has_value();
  } catch (const AppError&) {
    // The files are there but cannot be read as they are (a key file others may read, say):
    // logging out removes them all the same.
    return true;
  }
}

}  // namespace

void run_logout(const AuthLogout&, CommandContext& context) {
  output::Terminal& terminal = context.terminal;
  const ServiceConnection service = context.connect();
  if (!has_sign_in(service)) {
    terminal.out(fmt::format("{} Not logged in\n", terminal.paint("\u2192", style::grey)));
    return;
  }
  service.auth->clear_tokens();
  terminal.out(
      fmt::format("{} {}\n", terminal.paint("\u2713", style::green), terminal.paint("Logged out", style::green)));
  // Logging out cannot touch the environment: say so rather than let the user think they are out.
  if (config::env_token()) {
    terminal.out("\n");
    terminal.out(fmt::format("  {} {} still signs you in until it is unset\n", terminal.paint("\u2192", style::grey),
                             terminal.paint("VANTREL_TOKEN", style::cyan)));
  }
}

}  // namespace vantrel::commands::auth
