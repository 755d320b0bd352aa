#pragma once

// `vantrel sessions report`: the digest of the recorded sessions of an organisation (or of one
// project) over a window: totals, the daily cost trend, the top agents and where the cost went,
// as lines or as one JSON document.
//
// Only the summary request must succeed; the agents, the breakdown and the series may fail, and
// their sections then read "unavailable" (or are left out).

#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/sessions/format.hpp"
#include "commands/sessions/sessions.hpp"
#include "errors/app_error.hpp"
#include "json/json.hpp"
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
// The JSON document: these records, with their keys and those of the records inside them written
// in byte order (json::RecordKeys), two spaces per level, numbers in the signed-exponent form
// (json::FloatForm). A section that failed is an empty list; a report without a project has
// "project": null.
struct ReportCostBreakdown {
  std::string dimension;  // "user" in a project's report, else "project"
  std::span<const types::api::CostBreakdownEntry> entries;
};
struct ReportRange {
  std::string end;  // YYYY-MM-DD
  std::string start;
};
struct ReportScope {
  std::string org;  // slugs
  std::optional<std::string> project;
};
struct ReportDocument {
  std::span<const types::api::AgentStat> by_agent;
  ReportCostBreakdown cost_breakdown;
  ReportRange range;
  ReportScope scope;
  types::api::AnalyticsSummary summary;
  std::span<const types::api::TimeseriesPoint> timeseries;
};

constexpr auto describe(json::Tag<ReportCostBreakdown>) {
  using R = ReportCostBreakdown;
  return json::record("ReportCostBreakdown", json::required("dimension", &R::dimension),
                      json::required("entries", &R::entries));
}
constexpr auto describe(json::Tag<ReportRange>) {
  using R = ReportRange;
  return json::record("ReportRange", json::required("end", &R::end), json::required("start", &R::start));
}
constexpr auto describe(json::Tag<ReportScope>) {
  using R = ReportScope;
  return json::record("ReportScope", json::required("org", &R::org), json::optional("project", &R::project));
}
constexpr auto describe(json::Tag<ReportDocument>) {
  using R = ReportDocument;
  return json::record("ReportDocument", json::required("by_agent", &R::by_agent),
                      json::required("cost_breakdown", &R::cost_breakdown), json::required("range", &R::range),
                      json::required("scope", &R::scope), json::required("summary", &R::summary),
                      json::required("timeseries", &R::timeseries));
}

// The document's text, without a final line feed.
std::string report_json_text(const types::api::OrganizationSummary& org,
                             const std::optional<types::api::ProjectSummary>& project, const Window& window,
                             const ReportData& data);

void run(const SessionsReport& args, CommandContext& context);

}  // namespace vantrel::commands::sessions::report
