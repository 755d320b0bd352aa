/*
 * Prints the signed-in user as plain lines, or says why there is none. A missing token ends the
 * command before the service is asked for the user; otherwise look_up_account decides between the
 * user, a connection message and a rejection. Each of these outcomes returns normally, while
 * errors thrown by the manager or the lookup pass through to the caller.
 */
#include <fmt/format.h>

#include "commands/auth/account_output.hpp"
#include "commands/auth/auth.hpp"
#include "config/service_settings.hpp"
#include "services/sign_in/auth_manager.hpp"

namespace vantrel::commands::auth {
namespace {

namespace style = services::sign_in_style;

void print_lines(output::Terminal& terminal, std::string_view headline, output::Style headline_style,
                 std::string_view purpose) {
  terminal.out(terminal.paint(headline, headline_style) + "\n");
  terminal.out("\n");
  terminal.out(fmt::format("Run {} to {}\n", terminal.paint(kLoginCommand, style::cyan), purpose));
}

void print_user(output::Terminal& terminal, const types::api::User& user) {
  terminal.out(terminal.paint(shown(user.email), style::bold) + "\n");
  if (user.name) terminal.out(fmt::format("Name: {}\n", shown(*user.name)));
  terminal.out(fmt::format("Role: {}\n", shown(user.platform_role)));
}

}  // namespace

void run_whoami(const Whoami&, CommandContext& context) {
  output::Terminal& terminal = context.terminal;
  const ServiceConnection service = context.connect();
  const std::optional<std::string> token = service.auth->get_access_token();
  if (!token) return print_lines(terminal, "Not authenticated", style::red, "login");

  const AccountLookup account = look_up_account(service, *token);
  switch (account.outcome) {
    case AccountLookup::Outcome::Found:
      return print_user(terminal, *account.user);
    case AccountLookup::Outcome::Unreachable:
      terminal.out(terminal.paint("Cannot connect to vantrel", style::red) + "\n");
      terminal.out("\n");
      terminal.out(terminal.paint(shown(account.reason), style::grey) + "\n");
      return;
    case AccountLookup::Outcome::Rejected:
      // Tells the two rejections apart: a new login would not replace a token set in the
      // environment, so the hint to re-authenticate is given only for a stored sign-in.
      if (config::env_token()) {
        terminal.out(terminal.paint(kEnvironmentTokenInvalid, style::yellow) + "\n");
        return;
      }
      return print_lines(terminal, "Session expired", style::yellow, "re-authenticate");
  }
}

}  // namespace vantrel::commands::auth
