/*
 * Turns a missing token or an undetected project into an AppError, so that callers get either a
 * usable value or an exception, and formats dates and roles for display.
 */
#include "commands/service_commands.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "errors/app_error.hpp"
#include "services/sign_in/auth_manager.hpp"

namespace vantrel::commands {

ServiceConnection signed_in_connection(CommandContext& context) {
  ServiceConnection connection = context.connect();
  if (!connection.auth->apply_token()) throw AppError::not_authenticated();
  return connection;
}

services::DetectedProject detected_project() {
  std::optional<services::DetectedProject> detected = services::git_detector::detect_project();
  if (!detected) throw AppError::project_not_detected();
  // Moved explicitly: returning `*detected` alone would copy the project out of the optional.
  return std::move(*detected);
}

std::string utc_date(const json::DateTime& time) {
  // Rounds down rather than toward zero, so one second before 1970 falls on 1969-12-31.
  const std::chrono::sys_days day = std::chrono::floor<std::chrono::days>(time.seconds);
  const std::chrono::year_month_day date(day);
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()));
}

// Two spellings can share a label, as `admin` and `org_admin` do. An unknown level is returned
// unchanged, so it still shows up in the output.
std::string role_name(std::string_view permission_level) {
  if (permission_level == "owner") return "Owner";
  if (permission_level == "admin" || permission_level == "org_admin") return "Admin";
  if (permission_level == "member" || permission_level == "org_user") return "Member";
  if (permission_level == "viewer") return "Viewer";
  return std::string(permission_level);
}

}  // namespace vantrel::commands
