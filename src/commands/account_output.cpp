/*
 * Turns account data into the rows and phrases the sign-in commands print. Service text is cleaned
 * by shown before print_status_row paints it, so the styling is added after the control characters
 * are gone.
 */
#include "commands/account_output.hpp"

#include <fmt/format.h>

#include "output/terminal_text.hpp"
#include "services/client/service_failure.hpp"

namespace vantrel::commands {

namespace style = services::sign_in_style;

void print_status_row(const services::SignInConsole& console, std::string_view label, std::string_view value) {
  console.print(fmt::format("  {} {}\n", console.paint(fmt::format("{}:", label), style::grey), console.paint(value, style::cyan)));
}

void print_user_rows(const services::SignInConsole& console, const types::api::User& user) {
  print_status_row(console, "Email", shown(user.email));
  if (user.name) print_status_row(console, "Name", shown(*user.name));
  print_status_row(console, "Role", shown(user.platform_role));
}

// Whole units, rounded down by integer division: 59 gives "< 1 minute", 3599 gives "59 minutes"
// and 7300 gives "2 hours".
std::string remaining_time_text(std::int64_t seconds) {
  if (seconds < 60) return "< 1 minute";
  if (seconds < 3600) return fmt::format("{} minutes", seconds / 60);
  return fmt::format("{} hours", seconds / 3600);
}

std::string unreachable_reason(const AppError& error) {
  // An error that is not a connection problem falls back to its own message.
  return services::connection_problem(error).value_or(error.message());
}

std::string shown(std::string_view service_text) { return output::without_control_characters(service_text); }

}  // namespace vantrel::commands
