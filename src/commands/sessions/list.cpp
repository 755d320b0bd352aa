/*
 * Fetches one page of sessions for an organisation or a single project and prints it as a table or
 * a JSON array. The run function checks the time window first, resolves the scope, turns the
 * options into a service filter and then drops rows outside the window itself before it chooses
 * the output form. Both forms take token totals and summaries from the same helpers, but only the
 * table shortens text and strips control characters.
 */
#include "commands/sessions/list.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "commands/sessions/common.hpp"
#include "commands/sessions/printing.hpp"
#include "errors/app_error.hpp"
#include "services/client/session_endpoints.hpp"
#include "services/client/sign_in_endpoints.hpp"
#include "text/rfc3339.hpp"

namespace vantrel::commands::sessions::list {
namespace {

using output::Color;
using output::Style;
using types::api::SessionRow;

constexpr std::size_t kUserCharacters = 16;
constexpr std::size_t kSummaryCharacters = 48;
constexpr std::uint32_t kMaxPageSize = 100;

std::string user_cell(const SessionRow& row) {
  if (!row.user) return "-";
  if (row.user->name) return *row.user->name;
  if (row.user->email) return *row.user->email;
  return "-";
}

// The word "me" costs an extra request, because the filter needs the id of the signed-in user; any
// other value is passed on unchanged.
std::optional<std::string> user_filter(const OrgContext& scope, const std::optional<std::string>& user) {
  if (!user) return std::nullopt;
  if (*user == "me") return services::get_current_user(*scope.api).user.id;
  return user;
}

void print_table(output::Terminal& terminal, const OrgContext& scope, const SessionsList& args, std::uint32_t per_page,
                 bool window_given, const std::vector<SessionRow>& rows, const format::Instant& now) {
  const std::string scope_label = scope.project
                                      ? fmt::format("{}/{}", shown(scope.org.slug), shown(scope.project->slug))
                                      : fmt::format("{} (all projects)", shown(scope.org.slug));
  std::string text =
      fmt::format("Sessions for {} {}\n\n", terminal.paint(scope_label, Style{.color = Color::Cyan}),
                  terminal.paint(fmt::format("(showing up to {})", per_page), Style{.color = Color::BrightBlack}));
  if (rows.empty()) {
    text += terminal.paint("No sessions found.", Style{.dimmed = true}) + "\n";
    // At most one hint appears, and the time window wins: with --since given inside a project,
    // only the wider window is suggested. A listing of all projects without a window gets no hint.
    if (window_given) {
      text += fmt::format("  Try a wider {} window, or drop it to see older sessions.\n",
                          terminal.paint("--since", Style{.color = Color::Cyan}));
    } else if (scope.project) {
      text += fmt::format("  Use {} to search the whole organization.\n",
                          terminal.paint("--all-projects", Style{.color = Color::Cyan}));
    }
    return print(terminal, text);
  }
  // The column is left out when --user already narrows the list to one person, and also when no
  // row carries a user, since it would then hold only dashes.
  const bool show_user =
      !args.user && std::any_of(rows.begin(), rows.end(), [](const SessionRow& row) { return row.user.has_value(); });
  std::vector<std::vector<std::string>> cells;
  cells.reserve(rows.size());
  for (const SessionRow& row : rows) cells.push_back(build_row(row, show_user, now));
  const std::vector<std::string> lines = format::render_table(headers(show_user), cells);
  // The first line is the header row. Colour is applied after render_table has laid out the
  // columns, so the escape codes cannot disturb their widths.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string line =
        i == 0 ? terminal.paint(lines[i], Style{.color = Color::BrightBlack, .bold = true}) : lines[i];
    text += "  " + line + "\n";
  }
  text += "\n";
  text += "  " +
          terminal.paint(
              fmt::format("vantrel sessions show <id> for detail (short ids work) \u00b7 {} sessions", rows.size()),
              Style{.color = Color::BrightBlack}) +
          "\n";
  print(terminal, text);
}

}  // namespace

std::vector<std::string> headers(bool show_user) {
  std::vector<std::string> names{"ID"};
  if (show_user) names.emplace_back("USER");
  for (const char* name : {"STARTED", "DUR", "TRIGGER", "MODEL", "TOKENS", "COST", "STATUS", "SUMMARY"}) {
    names.emplace_back(name);
  }
  return names;
}

// The cells must stay in step with headers, including the show_user condition, or values land
// under the wrong title. Control characters are stripped before truncation, so they do not use up
// the 16 or 48 characters allowed.
std::vector<std::string> build_row(const SessionRow& row, bool show_user, const format::Instant& now) {
  std::vector<std::string> cells;
  cells.push_back(shown(short_id(row.id)));
  if (show_user) cells.push_back(format::truncate(shown(user_cell(row)), kUserCharacters));
  cells.push_back(row.started_at ? format::relative_time(*row.started_at, now) : "-");
  cells.push_back(format::format_duration(row.started_at, row.ended_at));
  cells.push_back(row.source ? shown(*row.source) : "-");
  cells.push_back(shown(format::short_model_name(row.model)));
  cells.push_back(format::format_tokens(types::api::displayed_total_tokens(row)));
  cells.push_back(cost_text(row.cost));
  cells.push_back(row.status ? shown(*row.status) : "-");
  const std::optional<std::string> summary = types::api::displayed_summary(row);
  cells.push_back(summary && !summary->empty() ? format::truncate(shown(*summary), kSummaryCharacters) : "-");
  return cells;
}

// Keeps what the table trims: the full id, the unshortened summary and a cost of zero, which
// cost_text shows as a dash. Text goes in without passing through shown; the JSON writer escapes
// line breaks and similar characters itself.
nlohmann::json row_to_json(const SessionRow& row) {
  nlohmann::json object = nlohmann::json::object();
  object["cost"] = json_number(row.cost);
  object["ended_at"] = json_date_time(row.ended_at);
  object["git_branch"] = json_text(row.git_branch);
  object["id"] = row.id;
  object["model"] = json_text(row.model);
  object["outcome"] = json_text(row.outcome);
  object["project"] = json_project(row.project);
  object["repository"] = json_repository(row.repository);
  object["source"] = json_text(row.source);
  object["started_at"] = json_date_time(row.started_at);
  object["status"] = json_text(row.status);
  object["subagent_count"] = json_value(row.subagent_count);
  const std::optional<std::string> summary = types::api::displayed_summary(row);
  object["summary"] = summary && !summary->empty() ? nlohmann::json(*summary) : nlohmann::json(nullptr);
  object["total_tokens"] = types::api::displayed_total_tokens(row);
  object["turns"] = json_value(row.turns);
  object["user"] = json_user(row.user);
  return object;
}

std::uint32_t page_size(std::uint32_t limit) {
  return std::clamp<std::uint32_t>(limit, 1, kMaxPageSize);
}

void run(const SessionsList& args, CommandContext& context) {
  const format::Instant now = format::Instant::from_time_point(context.now());
  std::optional<format::Instant> since;
  if (args.since) {
    since = format::parse_since(*args.since, now);
    // Thrown before resolve_org, so a mistyped window ends the command before any session is
    // requested.
    if (!since) {
      throw AppError::invalid_input(fmt::format(
          "Invalid --since value '{}'. Use YYYY-MM-DD or a relative window like 7d, 24h, 2w.", *args.since));
    }
  }
  const OrgContext scope = resolve_org(context, args.org, args.all_projects);
  services::SessionListFilter filter;
  if (scope.project) filter.project_id = scope.project->id;
  filter.user_id = user_filter(scope, args.user);
  filter.status = args.status;
  if (since)
    filter.started_after = text::format_rfc3339(since->seconds, since->nanoseconds, text::UtcSuffix::plus_zero);
  // The clamped size serves both the request and the table heading: a limit of 250 asks for 100
  // and shows "up to 100".
  const std::uint32_t per_page = page_size(args.limit);
  std::vector<SessionRow> rows = services::list_sessions(*scope.api, scope.org.id, per_page, filter).data;
  // Applies the window again to the returned page: a row without a start time is dropped, and one
  // that started exactly at the limit stays. This happens after paging, so fewer than per_page
  // rows can remain.
  if (since) {
    std::erase_if(rows, [&](const SessionRow& row) { return !row.started_at || *row.started_at < *since; });
  }
  if (args.json) {
    nlohmann::json array = nlohmann::json::array();
    for (const SessionRow& row : rows) array.push_back(row_to_json(row));
    return print_json(context.terminal, array);
  }
  // The clock is read again so that ages are measured at printing time, not from before the
  // requests.
  print_table(context.terminal, scope, args, per_page, since.has_value(), rows,
              format::Instant::from_time_point(context.now()));
}

}  // namespace vantrel::commands::sessions::list
