#include <fmt/format.h>

#include "commands/auth/account_output.hpp"
#include "commands/auth/auth.hpp"
#include "services/client/api_client.hpp"
#include "services/client/service_failure.hpp"
#include "services/client/sign_in_endpoints.hpp"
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

  service.client->set_token(*token);
  try {
    print_user(terminal, services::get_current_user(*service.client).user);
  } catch (const AppError& error) {
    if (!services::rejects_token(error)) {
      terminal.out(terminal.paint("Cannot connect to vantrel", style::red) + "\n");
      terminal.out("\n");
      terminal.out(terminal.paint(shown(unreachable_reason(error)), style::grey) + "\n");
      return;
    }
    print_lines(terminal, "Session expired", style::yellow, "re-authenticate");
    service.auth->clear_tokens();
  }
}

}  // namespace vantrel::commands::auth
