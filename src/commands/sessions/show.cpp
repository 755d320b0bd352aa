/*
 * Fetches one session and renders it as a text page or one JSON object. run resolves the
 * organisation and the session id, loads the detail record, which must succeed, and then the
 * insights and the shares, which may fail. The text is assembled from a header, the analysis, the
 * tasks and the shares; each piece is a string that ends its own lines, and the last three are
 * empty when they have nothing to show, so run can append them all and print once. The JSON path
 * uses the same data with its own builders.
 */
#include "commands/sessions/show.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "commands/sessions/common.hpp"
#include "commands/sessions/printing.hpp"
#include "config/service_settings.hpp"
#include "errors/app_error.hpp"
#include "services/client/session_endpoints.hpp"

namespace vantrel::commands::sessions::show {
namespace {

using output::Color;
using output::Style;
using types::api::SessionInsights;
using types::api::SessionRow;
using types::api::ShareInfo;
using types::api::SubagentTaskRow;

// These limits shorten the text page only; the JSON object carries the full texts and lists.
constexpr std::size_t kSummaryCharacters = 100;
constexpr std::size_t kTaskCharacters = 40;
constexpr std::size_t kAnalysisLines = 12;
constexpr std::size_t kShownTips = 5;
constexpr std::size_t kShownTasks = 10;

using namespace output::styles;

std::string heading(const output::Terminal& terminal, std::string_view title) {
  return "\n  " + terminal.paint(title, kBold) + "\n";
}

// "2025-03-01 09:30 UTC".
std::string utc_minute(const format::Instant& instant) {
  // floor, unlike a plain duration_cast, goes to the earlier midnight even before 1970, so the
  // time of day is never negative. Leftover seconds are dropped: 09:30:59 reads 09:30.
  const auto day = std::chrono::floor<std::chrono::days>(instant.seconds);
  const std::chrono::hh_mm_ss time{instant.seconds - day};
  return fmt::format("{} {:02}:{:02} UTC", format::utc_date(instant), time.hours().count(), time.minutes().count());
}

std::string project_value(const types::api::ProjectRef& project) {
  if (project.slug) return *project.slug;
  if (project.name) return *project.name;
  return project.id;
}

std::string user_value(const types::api::UserRef& user) {
  if (user.name) return *user.name;
  if (user.email) return *user.email;
  return user.id;
}

// The lines of a text: split at line feeds, a carriage return before one dropped, no empty last
// line for a final line feed.
std::vector<std::string_view> text_lines(std::string_view text) {
  // The views point into text, so its owner must outlive them. "a\r\nb\n" gives a and b, "a\n\nb"
  // keeps the empty middle line, and an empty text gives no lines.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Without a line feed, substr runs to the end of the text, and a trailing carriage return
    // there is ordinary content and stays.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Joins the scores that are present: efficiency 8 and quality 7.5 give "efficiency 8.0 · quality
// 7.5". With neither, the result is empty, which print_analysis takes as no line to print.
std::string score_line(const types::api::SessionAnalysis& analysis) {
  std::vector<std::string> scores;
  if (analysis.efficiency_score) scores.push_back(fmt::format("efficiency {:.1f}", *analysis.efficiency_score));
  if (analysis.quality_score) scores.push_back(fmt::format("quality {:.1f}", *analysis.quality_score));
  return fmt::format("{}", fmt::join(scores, " \u00b7 "));
}

Style state_style(types::api::ShareState state) {
  switch (state) {
    case types::api::ShareState::Revoked:
      return Style{.color = Color::Red};
    case types::api::ShareState::Expired:
      return Style{.color = Color::Yellow};
    case types::api::ShareState::Active:
      break;
  }
  return Style{.color = Color::Green};
}

nlohmann::json insights_json(const SessionInsights& insights) {
  return {{"analysis_status", json_text(insights.analysis_status)},
          {"coaching_tips", insights.coaching_tips ? *insights.coaching_tips : nlohmann::json(nullptr)},
          {"deep_summary", json_text(insights.deep_summary)},
          {"efficiency_score", json_number(insights.efficiency_score)},
          {"quality_score", json_number(insights.quality_score)},
          {"tags", json_value(insights.tags)}};
}

}  // namespace

// The label is padded to ten columns before it is painted, since colour codes would otherwise
// count towards the width; "cost" gets six spaces in front. The value passes through shown here,
// so callers hand over raw text.
std::string print_field(const output::Terminal& terminal, std::string_view label, std::string_view value) {
  return fmt::format("  {}  {}\n", terminal.paint(fmt::format("{:>10}", label), kGrey), shown(value));
}

// Duration, tokens and cost always get a row; the other fields get one only when they are present.
// now is a parameter, so the relative age of the start is measured against the caller's clock
// reading.
std::string print_header(const output::Terminal& terminal, const SessionRow& row,
                         const std::optional<std::string>& dashboard, const format::Instant& now) {
  std::string text = "\n";
  text += fmt::format("  {} {}\n", terminal.paint("Session", kBold),
                      terminal.paint(shown(row.id), Style{.color = Color::Cyan}));
  const std::optional<std::string> summary = types::api::displayed_summary(row);
  if (summary && !summary->empty()) text += "  " + format::truncate(shown(*summary), kSummaryCharacters) + "\n";
  text += "\n";
  if (row.project) text += print_field(terminal, "project", project_value(*row.project));
  if (row.repository) text += print_field(terminal, "repo", row.repository->name.value_or(row.repository->id));
  if (row.git_branch) text += print_field(terminal, "branch", *row.git_branch);
  if (row.user) text += print_field(terminal, "user", user_value(*row.user));
  if (row.started_at) {
    text +=
        print_field(terminal, "started",
                    fmt::format("{} ({})", utc_minute(*row.started_at), format::relative_time(*row.started_at, now)));
  }
  text += print_field(terminal, "duration", format::format_duration(row.started_at, row.ended_at));
  if (row.status) {
    // An outcome is added in brackets unless it is absent or "unknown": status completed with
    // outcome success reads "completed (success)", and with outcome unknown just "completed".
    const bool with_outcome = row.outcome && *row.outcome != "unknown";
    text +=
        print_field(terminal, "status", with_outcome ? fmt::format("{} ({})", *row.status, *row.outcome) : *row.status);
  }
  if (row.source) text += print_field(terminal, "trigger", *row.source);
  if (row.model) text += print_field(terminal, "model", *row.model);
  // The total comes from its own helper and is not summed here from the two figures beside it. A
  // missing input or output count is printed as 0, which need not mean that the total is 0.
  text += print_field(terminal, "tokens",
                      fmt::format("{} ({} in / {} out)", format::format_tokens(types::api::displayed_total_tokens(row)),
                                  format::format_tokens(row.input_tokens.value_or(0)),
                                  format::format_tokens(row.output_tokens.value_or(0))));
  text += print_field(terminal, "cost", cost_text(row.cost));
  if (row.turns) text += print_field(terminal, "turns", std::to_string(*row.turns));
  if (dashboard) text += print_field(terminal, "dashboard", *dashboard);
  return text;
}

std::vector<std::string> coaching_tips(const nlohmann::json& tips) {
  return types::api::coaching_tip_texts(tips);
}

// Combines the session row with the insights, which may be null. An analysis in progress gives a
// single notice, "completed" gives the summary, scores and tips, and other statuses give an empty
// string. The check for an absent status must come first, because the comparison with "completed"
// dereferences it.
std::string print_analysis(const output::Terminal& terminal, const SessionRow& row, const SessionInsights* insights) {
  const types::api::SessionAnalysis analysis = types::api::merged_analysis(row, insights);
  if (!analysis.analysis_status) return {};
  if (analysis.in_progress()) {
    return "\n  " + terminal.paint("Analysis in progress \u2014 check back shortly.", Style{.dimmed = true}) + "\n";
  }
  if (*analysis.analysis_status != "completed") return {};
  std::string text;
  if (analysis.deep_summary && !analysis.deep_summary->empty()) {
    text += heading(terminal, "Analysis");
    const std::vector<std::string_view> lines = text_lines(*analysis.deep_summary);
    for (std::size_t i = 0; i < std::min(lines.size(), kAnalysisLines); ++i) text += "    " + shown(lines[i]) + "\n";
  }
  const std::string scores = score_line(analysis);
  if (!scores.empty()) text += "    " + terminal.paint(scores, kGrey) + "\n";
  const std::vector<std::string> tips =
      analysis.coaching_tips ? coaching_tips(*analysis.coaching_tips) : std::vector<std::string>{};
  if (!tips.empty()) {
    text += heading(terminal, "Coaching tips");
    for (std::size_t i = 0; i < std::min(tips.size(), kShownTips); ++i) {
      text += fmt::format("    {} {}\n", terminal.paint("\u2022", kGrey), shown(tips[i]));
    }
  }
  return text;
}

// The cell order must match the header in print_tasks. The last cell takes the task name, else the
// summary, else "-", and is cut after shown, so that the limit of 40 applies to the text as
// printed.
std::vector<std::string> task_row(const SubagentTaskRow& task) {
  const std::string name = task.task_name ? *task.task_name : task.summary.value_or("-");
  return {shown(task.subagent_type.value_or("-")),
          shown(task.status.value_or("-")),
          format::format_duration(task.started_at, task.ended_at),
          format::format_tokens(task.total_tokens.value_or(0)),
          cost_text(task.cost),
          format::truncate(shown(name), kTaskCharacters)};
}

std::string print_tasks(const output::Terminal& terminal, const SessionRow& row) {
  if (!row.subagent_sessions || row.subagent_sessions->empty()) return {};
  const std::vector<SubagentTaskRow>& tasks = *row.subagent_sessions;
  std::string text = heading(terminal, fmt::format("Tasks ({})", tasks.size()));
  std::vector<std::vector<std::string>> rows;
  // Takes the last ten tasks in their stored order. With 13 tasks the loop starts at 13 - 10 = 3;
  // with 4 it starts at 4 - 4 = 0, where subtracting 10 would wrap around the unsigned size. The
  // heading still counts all tasks.
  for (std::size_t i = tasks.size() - std::min(tasks.size(), kShownTasks); i < tasks.size(); ++i) {
    rows.push_back(task_row(tasks[i]));
  }
  const std::vector<std::string> lines =
      format::render_table({"AGENT", "STATUS", "DUR", "TOKENS", "COST", "TASK"}, rows);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    text += "    " + (i == 0 ? terminal.paint(lines[i], Style{.color = Color::BrightBlack, .bold = true}) : lines[i]) +
            "\n";
  }
  return text;
}

std::string print_shares(const output::Terminal& terminal, const std::vector<ShareInfo>& shares,
                         std::string_view web_base_url) {
  if (shares.empty()) return {};
  std::string text = heading(terminal, fmt::format("Shares ({})", shares.size()));
  for (const ShareInfo& share : shares) {
    const types::api::ShareState state = types::api::share_state(share);
    const std::string link =
        share.share_url ? shown(types::api::share_address(*share.share_url, web_base_url)) : std::string();
    text += fmt::format("    {} {} {} {} {}\n", shown(short_id(share.id)),
                        terminal.paint(types::api::share_state_word(state), state_style(state)),
                        terminal.paint(shown(share.visibility.value_or("org")), kGrey),
                        terminal.paint(shown(share.access_level.value_or("-")), kGrey),
                        link.empty() ? link : terminal.paint(link, Style{.color = Color::Cyan}));
  }
  text += "\n";
  return text;
}

nlohmann::json task_entry_json(const SubagentTaskRow& task) {
  return {{"agent", json_text(task.subagent_type)},
          {"cost", json_number(task.cost)},
          {"id", task.id},
          {"status", json_text(task.status)},
          {"total_tokens", json_value(task.total_tokens)},
          {"turns", json_value(task.turns)}};
}

// Smaller than share_json of the share command: it has no state, address, creation date or
// revocation date, and passes on is_active as received instead of a derived state.
nlohmann::json share_entry_json(const ShareInfo& share) {
  return {{"access_level", json_text(share.access_level)},
          {"expires_at", json_date_time(share.expires_at)},
          {"id", share.id},
          {"is_active", json_value(share.is_active)},
          {"view_count", json_value(share.view_count)},
          {"visibility", json_text(share.visibility)}};
}

// Absence takes different forms here: insights is left out when null, shares is then an empty
// array, and tasks is null when the row has no list but [] when the list is empty. The order of
// the assignments does not affect the output, since nlohmann::json keeps object keys sorted.
nlohmann::json session_json(const SessionRow& row, const SessionInsights* insights,
                            const std::vector<ShareInfo>& shares) {
  nlohmann::json object = nlohmann::json::object();
  object["cost"] = json_number(row.cost);
  object["ended_at"] = json_date_time(row.ended_at);
  object["git_branch"] = json_text(row.git_branch);
  object["id"] = row.id;
  if (insights) object["insights"] = insights_json(*insights);
  object["model"] = json_text(row.model);
  object["outcome"] = json_text(row.outcome);
  object["project"] = json_project(row.project);
  object["repository"] = json_repository(row.repository);
  object["shares"] = nlohmann::json::array();
  for (const ShareInfo& share : shares) object["shares"].push_back(share_entry_json(share));
  object["short_summary"] = json_text(row.short_summary);
  object["source"] = json_text(row.source);
  object["started_at"] = json_date_time(row.started_at);
  object["status"] = json_text(row.status);
  object["summary"] = json_text(row.summary);
  object["tasks"] = nullptr;
  if (row.subagent_sessions) {
    object["tasks"] = nlohmann::json::array();
    for (const SubagentTaskRow& task : *row.subagent_sessions) object["tasks"].push_back(task_entry_json(task));
  }
  object["total_tokens"] = types::api::displayed_total_tokens(row);
  object["turns"] = json_value(row.turns);
  object["user"] = json_user(row.user);
  return object;
}

void run(const SessionsShow& args, CommandContext& context) {
  const OrgContext scope = resolve_org(context, args.org, false);
  const std::string service_session_id = resolve_service_session_id(scope, args.id);
  const types::api::SessionDetailResponse detail =
      services::get_session_detail(*scope.api, scope.org.id, service_session_id);
  // The analysis and the shares are extras: a failure of either leaves its part out.
  std::optional<SessionInsights> insights;
  // Only AppError is swallowed, here and for the shares below; other exceptions still leave this
  // function.
  try {
    insights = services::get_session_insights(*scope.api, scope.org.id, service_session_id).data;
  } catch (const AppError&) {
  }
  // After a failed request this stays empty, so the output is the same as for a session that has
  // no shares.
  std::vector<ShareInfo> shares;
  try {
    shares = services::list_shares(*scope.api, scope.org.id, service_session_id).data;
  } catch (const AppError&) {
  }
  // Points into insights, which therefore has to stay alive and unchanged until the output is
  // built. Null means that the request failed.
  const SessionInsights* analysis = insights ? &*insights : nullptr;
  if (args.json) return print_json(context.terminal, session_json(detail.data, analysis, shares));

  const std::optional<std::string> dashboard = detail.links ? detail.links->dashboard : std::nullopt;
  output::Terminal& terminal = context.terminal;
  std::string text = print_header(terminal, detail.data, dashboard, format::Instant::from_time_point(context.now()));
  text += print_analysis(terminal, detail.data, analysis);
  text += print_tasks(terminal, detail.data);
  text += print_shares(terminal, shares, config::web_base_url());
  print(terminal, text);
}

}  // namespace vantrel::commands::sessions::show
