/*
 * Prints the user that the service reports for the current access token. The token is fetched
 * first and put on the client before the request; the outcome then selects the output: the user's
 * lines, a hint to log in, or a connection failure with its reason.
 */
#include "commands/whoami.hpp"

#include <fmt/format.h>

#include "commands/account_output.hpp"
#include "services/client/service_failure.hpp"
#include "services/client/sign_in_endpoints.hpp"

namespace vantrel::commands::whoami {
namespace {

namespace style = services::sign_in_style;

void print_lines(const services::SignInConsole& console, std::string_view headline, output::Style headline_style,
                 std::string_view purpose) {
  console.print(console.paint(headline, headline_style) + "\n");
  console.print("\n");
  console.print(fmt::format("Run {} to {}\n", console.paint(kLoginCommand, style::cyan), purpose));
}

void print_user(const services::SignInConsole& console, const types::api::User& user) {
  console.print(console.paint(shown(user.email), style::bold) + "\n");
  if (user.name) console.print(fmt::format("Name: {}\n", shown(*user.name)));
  console.print(fmt::format("Role: {}\n", shown(user.platform_role)));
}

}  // namespace

void run(const AccountDeps& deps) {
  const services::SignInConsole& console = deps.console;
  // Stands outside the try block, so whatever it throws reaches the caller instead of being
  // printed as a connection failure.
  const std::optional<std::string> token = deps.auth->get_access_token();
  if (!token) return print_lines(console, "Not authenticated", style::red, "login");

  deps.client->set_token(*token);
  try {
    print_user(console, services::get_current_user(*deps.client).user);
  } catch (const AppError& error) {
    // Returns before the tokens are cleared, so an outage does not cost the user the stored
    // sign-in.
    if (!services::rejects_token(error)) {
      console.print(console.paint("Cannot connect to vantrel", style::red) + "\n");
      console.print("\n");
      console.print(console.paint(shown(unreachable_reason(error)), style::grey) + "\n");
      return;
    }
    print_lines(console, "Session expired", style::yellow, "re-authenticate");
    // Already inside the handler, so an exception thrown here is not caught by it and leaves run.
    deps.auth->clear_tokens();
  }
}

void run_whoami(const cli::Whoami&, CommandContext&) { run(AccountDeps::standard()); }

}  // namespace vantrel::commands::whoami
