#include "commands/auth/account_output.hpp"

#include <fmt/format.h>

#include "output/terminal_text.hpp"
#include "services/client/service_failure.hpp"

namespace vantrel::commands::auth {

namespace style = services::sign_in_style;

void print_status_row(output::Terminal& terminal, std::string_view label, std::string_view value) {
  terminal.out(fmt::format("  {} {}\n", terminal.paint(fmt::format("{}:", label), style::grey),
                           terminal.paint(value, style::cyan)));
}

void print_user_rows(output::Terminal& terminal, const types::api::User& user) {
  print_status_row(terminal, "Email", shown(user.email));
  if (user.name) print_status_row(terminal, "Name", shown(*user.name));
  print_status_row(terminal, "Role", shown(user.platform_role));
}

std::string remaining_time_text(std::int64_t seconds) {
  if (seconds < 60) return "< 1 minute";
  if (seconds < 3600) return fmt::format("{} minutes", seconds / 60);
  return fmt::format("{} hours", seconds / 3600);
}

std::string unreachable_reason(const AppError& error) {
  return services::connection_problem(error).value_or(error.message());
}

std::string shown(std::string_view service_text) {
  return output::without_control_characters(service_text);
}

}  // namespace vantrel::commands::auth
