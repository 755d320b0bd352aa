#pragma once

// `vantrel sessions report`: the digest of the recorded sessions of an organisation (or of one
// project) over a window: totals, the daily cost trend, the top agents and where the cost went,
// as lines or as one JSON document.
//
// Only the summary request must succeed; the agents, the breakdown and the series may fail, and
// their sections then read "unavailable" (or are left out).

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/sessions/format.hpp"
#include "commands/sessions/sessions.hpp"
#include "errors/app_error.hpp"
#include "output/terminal.hpp"
#include "types/api/analytics.hpp"
#include "types/api/cost_breakdown.hpp"
#include "types/api/organization.hpp"
#include "types/api/project.hpp"

namespace vantrel::commands::sessions::report {

// The window of a report, both ends in UTC.
struct Window {
  format::Instant start;
  format::Instant end;
};

// The window of the options against `now`, or the InvalidInput error that ends the command
// before any request: --week with --since, an unreadable --since/--until, a start not strictly
// before the end.
Window report_window(const SessionsReport& args, const format::Instant& now);

// InvalidInput "Invalid {option} value '{value}'. Use YYYY-MM-DD or a relative window like 7d, 24h, 2w."
AppError invalid_window_error(std::string_view option, std::string_view value);

// "YYYY-MM-DD" of the instant in UTC.
std::string window_date(const format::Instant& instant);

// The answers of the optional requests: none when the request failed.
struct ReportData {
  types::api::AnalyticsSummary summary;
  std::optional<std::vector<types::api::AgentStat>> agents;
  std::optional<std::vector<types::api::CostBreakdownEntry>> breakdown;
  std::optional<std::vector<types::api::TimeseriesPoint>> timeseries;
};

// Each printer returns its lines, each ending in a line break.
std::string print_summary_row(const output::Terminal& terminal, std::string_view label, std::string_view value);
std::string print_cost_trend(const output::Terminal& terminal,
                             const std::optional<std::vector<types::api::TimeseriesPoint>>& series);
std::string print_agent_stats(const output::Terminal& terminal,
                              const std::optional<std::vector<types::api::AgentStat>>& agents);
std::string print_busiest(const output::Terminal& terminal,
                          const std::optional<std::vector<types::api::CostBreakdownEntry>>& breakdown,
                          std::string_view dimension);
// AGENT, RUNS, SUCCESS, COST, AVG.
std::vector<std::string> agent_row(const types::api::AgentStat& stat);
// NAME, COST, SHARE.
std::vector<std::string> busiest_row(const types::api::CostBreakdownEntry& entry);

// The whole text report.
std::string render_report(const output::Terminal& terminal, const types::api::OrganizationSummary& org,
                          const std::optional<types::api::ProjectSummary>& project, const Window& window,
                          const ReportData& data);
// The JSON document.
nlohmann::json report_json(const types::api::OrganizationSummary& org,
                           const std::optional<types::api::ProjectSummary>& project, const Window& window,
                           const ReportData& data);

void run(const SessionsReport& args, CommandContext& context);

}  // namespace vantrel::commands::sessions::report
