#include <fmt/format.h>

#include "commands/account_output.hpp"
#include "commands/auth.hpp"
#include "services/client/service_failure.hpp"
#include "services/client/sign_in_endpoints.hpp"
#include "services/sign_in/onboarding.hpp"

namespace vantrel::commands::auth {
namespace {

namespace style = services::sign_in_style;

// Whether the token held is still good: the user's e-mail, or none after the service rejected
// it (the stored sign-in is then ended). Any other failure is thrown: the vault stays.
std::optional<std::string> current_user_email(const AccountDeps& deps, const std::string& token) {
  deps.client->set_token(token);
  try {
    return services::get_current_user(*deps.client).user.email;
  } catch (const AppError& error) {
    if (!services::rejects_token(error)) throw;
    deps.auth->clear_tokens();
    return std::nullopt;
  }
}

void print_welcome(const services::SignInConsole& console, const types::api::User& user) {
  console.print("\n");
  console.print(fmt::format("{} {}\n", console.paint("\u2713", style::green), console.paint("Authenticated", style::bold_green)));
  console.print("\n");
  console.print(fmt::format("  {} Welcome, {}\n", console.paint("\u2192", style::grey),
                            console.paint(shown(user.name.value_or(user.email)), style::cyan)));
  console.print("\n");
  console.print(fmt::format("  {} Run {} to get started\n", console.paint("\u2192", style::grey),
                            console.paint("vantrel code", style::cyan)));
}

}  // namespace

void login(const AccountDeps& deps) {
  const services::SignInConsole& console = deps.console;
  if (std::optional<std::string> token = deps.auth->get_access_token()) {
    if (std::optional<std::string> email = current_user_email(deps, *token)) {
      console.print(fmt::format("{} {} {}\n", console.paint("\u2713", style::green),
                                console.paint("Already authenticated as", style::green),
                                console.paint(shown(*email), style::bold_cyan)));
      return;
    }
  }

  console.print(fmt::format("\u2192 {}\n", console.paint("Starting authentication...", style::bright_cyan)));
  console.print("\n");
  const types::api::AuthDeviceResponse device = services::request_device_code(*deps.client);
  services::onboarding::show_device_code(
      console, device, {.grey_arrow = false, .waiting_line = "Waiting for authentication..."});
  deps.auth->poll_for_token(device);
  // The approved token is on the client already; it stays stored even if this call fails.
  const types::api::UserResponse me = services::get_current_user(*deps.client);
  print_welcome(console, me.user);
}

void run_login(const cli::AuthLogin&, CommandContext&) { login(AccountDeps::standard()); }

}  // namespace vantrel::commands::auth
