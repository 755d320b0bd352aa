#pragma once

// What the session commands share when they print: one write that fails loudly, the JSON
// output, service text made safe for the terminal, and the JSON forms of the records' values.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "json/date_time.hpp"
#include "json/string_or_float.hpp"
#include "output/terminal.hpp"
#include "types/api/references.hpp"

namespace vantrel::commands::sessions {

// Writes the text on standard output; a failed write is thrown as Io, so a command whose output
// was lost does not end as a success.
void print(output::Terminal& terminal, std::string_view text);

// Pretty JSON (two blanks per level, keys in byte order) and a line break. A value that cannot
// be written is thrown as Json.
void print_json(output::Terminal& terminal, const nlohmann::json& value);

// Text from the service as it may reach the terminal: without control characters.
std::string shown(std::string_view text);

// "$12.35" for a cost above zero, else "-".
std::string cost_text(const json::StringOrFloat& cost);

// JSON forms: null for an absent value (and for a number that is not finite); date-times in UTC
// with "Z".
nlohmann::json json_text(const std::optional<std::string>& text);
nlohmann::json json_number(const json::StringOrFloat& number);
nlohmann::json json_date_time(const std::optional<json::DateTime>& instant);
// {"id","name","slug"}, {"id","name"} and {"email","id","name"}; null when absent.
nlohmann::json json_project(const std::optional<types::api::ProjectRef>& project);
nlohmann::json json_repository(const std::optional<types::api::RepositoryRef>& repository);
nlohmann::json json_user(const std::optional<types::api::UserRef>& user);
template <typename T>
nlohmann::json json_value(const std::optional<T>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace vantrel::commands::sessions
