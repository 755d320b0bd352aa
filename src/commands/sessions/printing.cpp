/*
 * Gives the session commands one way to write output and to turn optional record values into text
 * or JSON. JSON and plain text both end in print, where a failed write becomes an exception. The
 * record helpers build on json_text, so an absent name, slug or email becomes null inside its
 * object.
 */
#include "commands/sessions/printing.hpp"

#include <fmt/format.h>

#include <cmath>

#include "errors/app_error.hpp"
#include "output/terminal_text.hpp"

namespace vantrel::commands::sessions {

void print(output::Terminal& terminal, std::string_view text) {
  if (const std::error_code failure = terminal.out(text)) throw AppError::io(failure);
}

void print_json(output::Terminal& terminal, const nlohmann::json& value) {
  std::string text;
  try {
    // The whole text is built before anything is written, so a value that cannot be dumped, such
    // as a string with invalid UTF-8, leaves no partial output.
    text = value.dump(2);
  } catch (const nlohmann::json::exception& error) {
    throw AppError::json(error.what());
  }
  text += '\n';
  print(terminal, text);
}

std::string shown(std::string_view text) {
  return output::without_control_characters(text);
}

std::string cost_text(const json::StringOrFloat& cost) {
  // Zero, negative and NaN costs also give the dash; 0.004 is above zero and prints as $0.00.
  if (cost && *cost > 0.0) return fmt::format("${:.2f}", *cost);
  return "-";
}

nlohmann::json json_text(const std::optional<std::string>& text) {
  return json_value(text);
}

nlohmann::json json_number(const json::StringOrFloat& number) {
  if (number && std::isfinite(*number)) return *number;
  return nullptr;
}

nlohmann::json json_date_time(const std::optional<json::DateTime>& instant) {
  if (!instant) return nullptr;
  return json::format_rfc3339(*instant);
}

nlohmann::json json_project(const std::optional<types::api::ProjectRef>& project) {
  if (!project) return nullptr;
  return {{"id", project->id}, {"name", json_text(project->name)}, {"slug", json_text(project->slug)}};
}

nlohmann::json json_repository(const std::optional<types::api::RepositoryRef>& repository) {
  if (!repository) return nullptr;
  return {{"id", repository->id}, {"name", json_text(repository->name)}};
}

nlohmann::json json_user(const std::optional<types::api::UserRef>& user) {
  if (!user) return nullptr;
  return {{"email", json_text(user->email)}, {"id", user->id}, {"name", json_text(user->name)}};
}

}  // namespace vantrel::commands::sessions
