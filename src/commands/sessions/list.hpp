#pragma once

// `vantrel sessions list`: one page of the organisation's (or project's) recent sessions as a
// table or as JSON.

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands/sessions/format.hpp"
#include "commands/sessions/sessions.hpp"
#include "types/api/session_list.hpp"

namespace vantrel::commands::sessions::list {

// The column headers, with "USER" only when `show_user`.
std::vector<std::string> headers(bool show_user);

// The cells of one row in column order (ID, USER when shown, STARTED, DUR, TRIGGER, MODEL,
// TOKENS, COST, STATUS, SUMMARY), ages measured against `now`, service text without control
// characters.
std::vector<std::string> build_row(const types::api::SessionRow& row, bool show_user, const format::Instant& now);

// The JSON object of one row.
nlohmann::json row_to_json(const types::api::SessionRow& row);

// The page size asked of the service: 0 counts as 1, anything above 100 as 100.
std::uint32_t page_size(std::uint32_t limit);

}  // namespace vantrel::commands::sessions::list
