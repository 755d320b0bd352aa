/*
 * Builds a cost and usage report for an organisation or one project over a time window. The run
 * function settles the window, resolves the scope and then makes four analytics requests with the
 * same project and dates; the summary is required, while agents, breakdown and time series may
 * each fail without ending the command. The answers are gathered in one ReportData, which either
 * render_report or report_json_text turns into a single text. The breakdown is by user inside a
 * project and by project otherwise, and the request, the heading and the JSON must agree on that.
 */
#include "commands/sessions/report.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <span>

#include "commands/sessions/common.hpp"
#include "commands/sessions/printing.hpp"
#include "services/client/api_client.hpp"
#include "services/client/api_url.hpp"
#include "text/utf8.hpp"
#include "types/api/api_response.hpp"

namespace vantrel::commands::sessions::report {
namespace {

using output::Color;
using output::Style;
using types::api::AgentStat;
using types::api::AnalyticsSummary;
using types::api::CostBreakdownEntry;
using types::api::TimeseriesPoint;

constexpr std::chrono::seconds kDefaultWindow{604'800};
constexpr std::size_t kAgentNameCharacters = 28;
constexpr std::size_t kBusiestNameCharacters = 32;
constexpr std::size_t kBusiestShown = 10;

using namespace output::styles;
constexpr Style kTableHeader{.color = Color::BrightBlack, .bold = true};

std::string money(double value) {
  return fmt::format("${:.2f}", value);
}

std::string percent(double fraction) {
  return fmt::format("{:.0f}%", fraction * 100.0);
}

// Only the organisation id is encoded here; the route and the query are inserted as given, so they
// must arrive ready for a URL.
std::string analytics_path(std::string_view org_id, std::string_view route, const std::string& query) {
  return fmt::format("/{}/sessions/analytics/{}?{}", services::encode_path_segment(org_id), route, query);
}

// The lines of a table: the header line grey and bold, each indented by four blanks.
std::string table_lines(const output::Terminal& terminal, const std::vector<std::string>& headers,
                        const std::vector<std::vector<std::string>>& rows) {
  const std::vector<std::string> lines = format::render_table(headers, rows);
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    text += "    " + (i == 0 ? terminal.paint(lines[i], kTableHeader) : lines[i]) + "\n";
  }
  return text;
}

// An optional request: its answer, or none after any failure.
template <typename Fetch>
auto optional_answer(Fetch fetch) -> std::optional<decltype(fetch())> {
  // Only AppError turns into an empty result; an exception of another type passes through to the
  // caller.
  try {
    return fetch();
  } catch (const AppError&) {
    return std::nullopt;
  }
}

// Tells two cases apart: a failed request, a body that is not JSON or unreadable entries give no
// value, while valid JSON without data.breakdown gives an empty list. print_busiest and the JSON
// report treat both alike.
std::optional<std::vector<CostBreakdownEntry>> fetch_breakdown(services::ApiClient& client, const std::string& path) {
  return optional_answer([&]() -> std::vector<CostBreakdownEntry> {
    const std::string body = client.fetch(client.authorize(client.request("GET", path)));
    // Parsing reports failure through a discarded value instead of throwing, because
    // optional_answer would not catch the library's own exception; the AppError below is what it
    // turns into no answer.
    const nlohmann::json document = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded()) throw AppError::other("breakdown answer is not JSON");
    if (!document.is_object()) return {};
    const auto data = document.find("data");
    if (data == document.end() || !data->is_object()) return {};
    const auto list = data->find("breakdown");
    if (list == data->end()) return {};
    auto entries = types::api::cost_breakdown_entries_from_value(*list);
    if (!entries) throw AppError::other("breakdown entries do not read");
    return std::move(entries).value();
  });
}

}  // namespace

AppError invalid_window_error(std::string_view option, std::string_view value) {
  return AppError::invalid_input(
      fmt::format("Invalid {} value '{}'. Use YYYY-MM-DD or a relative window like 7d, 24h, 2w.", option, value));
}

// Starts from the last seven days, so --week needs no branch of its own, then lets --since and
// --until replace one end each. With --until 3d alone the window runs from seven to three days
// ago; --until 10d alone is rejected, because the default start then lies after the end.
Window report_window(const SessionsReport& args, const format::Instant& now) {
  if (args.week && args.since) {
    throw AppError::invalid_input("--week and --since are mutually exclusive. Use one or the other.");
  }
  Window window{.start = format::Instant{now.seconds - kDefaultWindow, now.nanoseconds}, .end = now};
  if (args.since) {
    const std::optional<format::Instant> start = format::parse_since(*args.since, now);
    if (!start) throw invalid_window_error("--since", *args.since);
    window.start = *start;
  }
  if (args.until) {
    const std::optional<format::Instant> end = format::parse_since(*args.until, now);
    if (!end) throw invalid_window_error("--until", *args.until);
    window.end = *end;
  }
  if (!(window.start < window.end)) throw AppError::invalid_input("--since must be earlier than --until.");
  return window;
}

// Drops the time of day, and these dates are what run sends to the service: --since 24h, given at
// 10:00 UTC, asks for yesterday's date to today's, not for exact hours.
std::string window_date(const format::Instant& instant) {
  return format::utc_date(instant);
}

// The label is padded to 14 characters before it is coloured, since escape codes would otherwise
// count towards the width; "sessions" gets six blanks of padding in front.
std::string print_summary_row(const output::Terminal& terminal, std::string_view label, std::string_view value) {
  return fmt::format("  {}  {}\n", terminal.paint(fmt::format("{:>14}", label), kGrey), value);
}

std::string print_cost_trend(const output::Terminal& terminal,
                             const std::optional<std::vector<TimeseriesPoint>>& series) {
  // An absent series means the request failed and gets a notice, while an empty one leaves the
  // section out altogether.
  if (!series) {
    return "\n  " + terminal.paint("Cost trend unavailable (requires the advanced analytics plan).", kDim) + "\n";
  }
  if (series->empty()) return {};
  std::string text = "\n  " + terminal.paint("Cost trend", kBold) + "\n";
  // All bars share one scale, taken from the whole series and not only from the points cost_trend
  // returns; the floor of 0.0 keeps a negative maximum out of it.
  const double largest = std::max(types::api::largest_cost(*series), 0.0);
  for (const TimeseriesPoint& point : types::api::cost_trend(*series)) {
    // Ten characters keep just the day of a longer timestamp of the form YYYY-MM-DDThh:mm:ssZ.
    const std::string date(text::first_characters(shown(point.date), 10));
    const std::string bar = types::api::cost_bar(point.total_cost, largest);
    // Padding uses this count rather than bar.size(), which counts bytes. It must not exceed
    // cost_bar_width: the subtraction below is unsigned and would wrap round to an enormous run of
    // blanks.
    const std::size_t bar_length = types::api::cost_bar_length(point.total_cost, largest);
    text += fmt::format("    {}  {}{}  {:>8}  {}\n", terminal.paint(date, kGrey), bar,
                        std::string(types::api::cost_bar_width - bar_length, ' '), money(point.total_cost),
                        terminal.paint(fmt::format("{} sessions", point.session_count), kGrey));
  }
  return text;
}

// The cell order must match the headings in print_agent_stats: AGENT, RUNS, SUCCESS, COST, AVG.
std::vector<std::string> agent_row(const AgentStat& stat) {
  return {format::truncate(shown(stat.agent_name), kAgentNameCharacters), std::to_string(stat.session_count),
          percent(stat.success_rate), money(stat.total_cost), money(stat.avg_cost)};
}

std::string print_agent_stats(const output::Terminal& terminal, const std::optional<std::vector<AgentStat>>& agents) {
  if (!agents) {
    return "\n  " + terminal.paint("Agent stats unavailable (requires the advanced analytics plan).", kDim) + "\n";
  }
  if (agents->empty()) return {};
  std::vector<std::vector<std::string>> rows;
  for (const AgentStat& stat : types::api::top_agents(*agents)) rows.push_back(agent_row(stat));
  return "\n  " + terminal.paint("Top agents", kBold) + "\n" +
         table_lines(terminal, {"AGENT", "RUNS", "SUCCESS", "COST", "AVG"}, rows);
}

// The share is already a percentage and is printed unscaled, 12.34 as 12.3%, unlike the success
// rate in agent_row, which percent multiplies by 100. An entry without a dimension value is listed
// as "unknown".
std::vector<std::string> busiest_row(const CostBreakdownEntry& entry) {
  return {format::truncate(shown(entry.dimension_value.value_or("unknown")), kBusiestNameCharacters),
          money(entry.total_cost), fmt::format("{:.1f}%", entry.percentage)};
}

std::string print_busiest(const output::Terminal& terminal,
                          const std::optional<std::vector<CostBreakdownEntry>>& breakdown, std::string_view dimension) {
  if (!breakdown || breakdown->empty()) return {};
  std::vector<std::vector<std::string>> rows;
  // Takes the first ten in the order of the list, without sorting; the JSON report carries the
  // full list.
  for (std::size_t i = 0; i < breakdown->size() && i < kBusiestShown; ++i) rows.push_back(busiest_row((*breakdown)[i]));
  const char* heading = dimension == "user" ? "Busiest teammates" : "Busiest projects";
  return "\n  " + terminal.paint(heading, kBold) + "\n" + table_lines(terminal, {"NAME", "COST", "SHARE"}, rows);
}

std::string render_report(const output::Terminal& terminal, const types::api::OrganizationSummary& org,
                          const std::optional<types::api::ProjectSummary>& project, const Window& window,
                          const ReportData& data) {
  const std::string title = project ? fmt::format("{}/{}", shown(org.slug), shown(project->slug))
                                    : fmt::format("{} (all projects)", shown(org.slug));
  std::string text = "\n";
  text += fmt::format(
      "  {} {} {}\n", terminal.paint("Session report", kBold), terminal.paint(title, Style{.color = Color::Cyan}),
      terminal.paint(fmt::format("({} \u2192 {})", window_date(window.start), window_date(window.end)), kGrey));
  text += "\n";
  const AnalyticsSummary& summary = data.summary;
  text += print_summary_row(terminal, "sessions", std::to_string(summary.total_sessions));
  text += print_summary_row(terminal, "total cost", money(summary.total_cost));
  text += print_summary_row(terminal, "avg / session", money(summary.avg_cost_per_session));
  text += print_summary_row(terminal, "tokens", format::format_tokens(summary.total_tokens));
  text += print_summary_row(terminal, "success rate", percent(summary.success_rate));
  text += print_summary_row(terminal, "avg turns", fmt::format("{:.1f}", summary.avg_turns));
  // The three sections from here on bring their own leading blank line, so one that returns an
  // empty text leaves no gap.
  text += print_cost_trend(terminal, data.timeseries);
  text += print_agent_stats(terminal, data.agents);
  text += print_busiest(terminal, data.breakdown, project ? "user" : "project");
  text += "\n";
  return text;
}

std::string report_json_text(const types::api::OrganizationSummary& org,
                             const std::optional<types::api::ProjectSummary>& project, const Window& window,
                             const ReportData& data) {
  // The spans borrow from data, which outlives the document, so no list is copied here. An absent
  // answer becomes an empty span, which means the JSON does not tell a failed optional request
  // from an empty result.
  auto listed = [](const auto& list) { return list ? std::span(*list) : decltype(std::span(*list)){}; };
  const ReportDocument document{
      .by_agent = listed(data.agents),
      .cost_breakdown = {.dimension = project ? "user" : "project", .entries = listed(data.breakdown)},
      .range = {.end = window_date(window.end), .start = window_date(window.start)},
      .scope = {.org = org.slug, .project = project ? std::optional(project->slug) : std::nullopt},
      .summary = data.summary,
      .timeseries = listed(data.timeseries)};
  return json::write(document, json::Layout::pretty, json::FloatForm::signed_exponent, json::RecordKeys::byte_order);
}

void run(const SessionsReport& args, CommandContext& context) {
  const format::Instant now = format::Instant::from_time_point(context.now());
  const Window window = report_window(args, now);
  const OrgContext scope = resolve_org(context, args.org, args.all_projects);
  const std::optional<std::string> project_id = scope.project ? std::optional(scope.project->id) : std::nullopt;
  const std::string start = window_date(window.start);
  const std::string end = window_date(window.end);
  services::ApiClient& client = *scope.api;
  auto path = [&](std::string_view route, const services::Query& extra) {
    return analytics_path(scope.org.id, route, services::analytics_query(project_id, start, end, extra));
  };

  ReportData data;
  // Not wrapped in optional_answer: without the summary there is no report, so a failure here ends
  // the command before anything is printed.
  data.summary = client.get<types::api::ApiResponse<AnalyticsSummary>>(path("summary", {})).data;
  data.agents = optional_answer(
      [&] { return client.get<types::api::ApiResponse<std::vector<AgentStat>>>(path("by-agent", {})).data; });
  const std::string dimension = scope.project ? "user" : "project";
  data.breakdown = fetch_breakdown(client, path("cost-breakdown", {{"dimension", dimension}}));
  data.timeseries = optional_answer([&] {
    return client
        .get<types::api::ApiResponse<std::vector<TimeseriesPoint>>>(path("timeseries", {{"interval", "daily"}}))
        .data;
  });

  if (args.json) return print(context.terminal, report_json_text(scope.org, scope.project, window, data) + "\n");
  print(context.terminal, render_report(context.terminal, scope.org, scope.project, window, data));
}

}  // namespace vantrel::commands::sessions::report
