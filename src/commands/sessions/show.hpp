#pragma once

// `vantrel sessions show <id>`: one session with its analysis, subagent tasks and share links, as
// text or as one JSON object.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "commands/sessions/format.hpp"
#include "commands/sessions/sessions.hpp"
#include "output/terminal.hpp"
#include "types/api/session_list.hpp"
#include "types/api/shares.hpp"

namespace vantrel::commands::sessions::show {

// Each printer returns its lines, every one ending in a line break; the command writes them.

// The header block: the id, the summary and the field rows; "started" measured against `now`.
std::string print_header(const output::Terminal& terminal, const types::api::SessionRow& row,
                         const std::optional<std::string>& dashboard, const format::Instant& now);
// One field row: the label right-aligned in 10 columns, two blanks, the value.
std::string print_field(const output::Terminal& terminal, std::string_view label, std::string_view value);
// The analysis block (insights preferred, field by field, over the row).
std::string print_analysis(const output::Terminal& terminal, const types::api::SessionRow& row,
                           const types::api::SessionInsights* insights);
// The last 10 subagent tasks as a table under the count of all.
std::string print_tasks(const output::Terminal& terminal, const types::api::SessionRow& row);
// One line per share link.
std::string print_shares(const output::Terminal& terminal, const std::vector<types::api::ShareInfo>& shares,
                         std::string_view web_base_url);

// The tip texts of a coaching-tips value (see types::api::coaching_tip_texts).
std::vector<std::string> coaching_tips(const nlohmann::json& tips);
// AGENT, STATUS, DUR, TOKENS, COST, TASK.
std::vector<std::string> task_row(const types::api::SubagentTaskRow& task);

nlohmann::json task_entry_json(const types::api::SubagentTaskRow& task);
nlohmann::json share_entry_json(const types::api::ShareInfo& share);
// The whole JSON object; "insights" only when they were fetched.
nlohmann::json session_json(const types::api::SessionRow& row, const types::api::SessionInsights* insights,
                            const std::vector<types::api::ShareInfo>& shares);

}  // namespace vantrel::commands::sessions::show
