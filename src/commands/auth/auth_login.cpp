#include <fmt/format.h>

#include "commands/auth/account_output.hpp"
#include "commands/auth/auth.hpp"
#include "config/service_settings.hpp"
#include "services/client/api_client.hpp"
#include "services/client/sign_in_endpoints.hpp"
#include "services/sign_in/auth_manager.hpp"
#include "services/sign_in/onboarding.hpp"

namespace vantrel::commands::auth {
namespace {

namespace style = services::sign_in_style;

// The e-mail of the user whose token is held, or none when the service turned it down and a
// new sign-in is due (a stored sign-in that could not be refreshed has been ended by then). A
// rejected VANTREL_TOKEN is an error: a sign-in here would be stored but never used while the
// variable is set. A service out of reach, or any other failure, is thrown: the vault stays.
std::optional<std::string> current_user_email(const ServiceConnection& service, const std::string& token) {
  AccountLookup account = look_up_account(service, token);
  switch (account.outcome) {
    case AccountLookup::Outcome::Found:
      return account.user->email;
    case AccountLookup::Outcome::Unreachable:
      if (account.failure) throw *account.failure;
      throw AppError::other(fmt::format("Cannot connect to vantrel: {}", account.reason));
    case AccountLookup::Outcome::Rejected:
      break;
  }
  if (config::env_token()) {
    throw AppError::other(
        "The token in VANTREL_TOKEN was rejected\n\n"
        "  Check its value, or unset VANTREL_TOKEN to sign in with vantrel auth login");
  }
  return std::nullopt;
}

void print_welcome(output::Terminal& terminal, const types::api::User& user) {
  terminal.out("\n");
  terminal.out(fmt::format("{} {}\n", terminal.paint("\u2713", style::green),
                           terminal.paint("Authenticated", style::bold_green)));
  terminal.out("\n");
  terminal.out(fmt::format("  {} Welcome, {}\n", terminal.paint("\u2192", style::grey),
                           terminal.paint(shown(user.name.value_or(user.email)), style::cyan)));
  terminal.out("\n");
  terminal.out(fmt::format("  {} Run {} to get started\n", terminal.paint("\u2192", style::grey),
                           terminal.paint("vantrel code", style::cyan)));
}

}  // namespace

void run_login(const AuthLogin&, CommandContext& context) {
  output::Terminal& terminal = context.terminal;
  const ServiceConnection service = context.connect();
  if (std::optional<std::string> token = service.auth->get_access_token()) {
    if (std::optional<std::string> email = current_user_email(service, *token)) {
      terminal.out(fmt::format("{} {} {}\n", terminal.paint("\u2713", style::green),
                               terminal.paint("Already authenticated as", style::green),
                               terminal.paint(shown(*email), style::bold_cyan)));
      return;
    }
  }

  terminal.out(fmt::format("\u2192 {}\n", terminal.paint("Starting authentication...", style::bright_cyan)));
  terminal.out("\n");
  const types::api::AuthDeviceResponse device = services::request_device_code(*service.client);
  services::onboarding::show_device_code(terminal, device,
                                         {.grey_arrow = false, .waiting_line = "Waiting for authentication..."});
  service.auth->poll_for_token(device);
  // The approved token is on the client already; it stays stored even if this call fails.
  const types::api::UserResponse me = services::get_current_user(*service.client);
  print_welcome(terminal, me.user);
}

}  // namespace vantrel::commands::auth
