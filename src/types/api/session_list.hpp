#pragma once
// The service's answers about recorded sessions: a page of the organisation's sessions, the
// detail of one session, and the service's analysis ("insights") of one session. `sessions list`
// and `sessions show` read them; the list also turns a short id prefix into the full id.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "types/api/references.hpp"
#include "types/api/session.hpp"

namespace vantrel::types::api {

// One subagent task of a session.
struct SubagentTaskRow {
  std::string id;
  std::optional<std::string> subagent_type;  // the AGENT column
  std::optional<std::string> task_name;      // the TASK column
  std::optional<std::string> status;
  std::optional<json::DateTime> started_at;
  std::optional<json::DateTime> ended_at;
  std::optional<std::uint32_t> turns;
  std::optional<std::uint64_t> total_tokens;
  json::StringOrFloat cost;
  std::optional<std::string> summary;  // the TASK column when there is no task name
};

constexpr auto describe(json::Tag<SubagentTaskRow>) {
  using R = SubagentTaskRow;
  return json::record("SubagentTaskRow", json::required("id", &R::id),
                      json::optional("subagent_type", &R::subagent_type), json::optional("task_name", &R::task_name),
                      json::optional("status", &R::status), json::optional("started_at", &R::started_at),
                      json::optional("ended_at", &R::ended_at), json::optional("turns", &R::turns),
                      json::optional("total_tokens", &R::total_tokens), json::optional("cost", &R::cost),
                      json::optional("summary", &R::summary));
}

// One recorded session, in the list and in the detail answer.
struct SessionRow {
  std::string id;
  std::optional<std::string> status;
  std::optional<std::string> source;  // shown as the session's trigger
  std::optional<std::string> outcome;
  std::optional<json::DateTime> started_at;
  std::optional<json::DateTime> ended_at;
  std::optional<std::string> model;
  json::StringOrFloat cost;
  std::optional<std::uint64_t> input_tokens;
  std::optional<std::uint64_t> output_tokens;
  std::optional<std::uint64_t> cache_read_tokens;
  std::optional<std::uint64_t> cache_creation_tokens;
  std::optional<std::uint64_t> total_tokens;
  std::optional<std::uint32_t> turns;
  std::optional<std::uint32_t> subagent_count;
  std::optional<std::string> short_summary;
  std::optional<std::string> summary;
  std::optional<std::string> git_branch;
  std::optional<UserRef> user;
  std::optional<ProjectRef> project;
  std::optional<RepositoryRef> repository;
  // The analysis fields `sessions show` falls back to when the insights answer lacks them.
  std::optional<std::string> analysis_status;
  std::optional<std::string> deep_summary;
  std::optional<nlohmann::json> coaching_tips;  // null reads as none
  json::StringOrFloat efficiency_score;
  json::StringOrFloat quality_score;
  std::optional<std::vector<SubagentTaskRow>> subagent_sessions;
};

constexpr auto describe(json::Tag<SessionRow>) {
  using R = SessionRow;
  return json::record(
      "SessionRow", json::required("id", &R::id), json::optional("status", &R::status),
      json::optional("source", &R::source), json::optional("outcome", &R::outcome),
      json::optional("started_at", &R::started_at), json::optional("ended_at", &R::ended_at),
      json::optional("model", &R::model), json::optional("cost", &R::cost),
      json::optional("input_tokens", &R::input_tokens), json::optional("output_tokens", &R::output_tokens),
      json::optional("cache_read_tokens", &R::cache_read_tokens),
      json::optional("cache_creation_tokens", &R::cache_creation_tokens),
      json::optional("total_tokens", &R::total_tokens), json::optional("turns", &R::turns),
      json::optional("subagent_count", &R::subagent_count), json::optional("short_summary", &R::short_summary),
      json::optional("summary", &R::summary), json::optional("git_branch", &R::git_branch),
      json::optional("user", &R::user), json::optional("project", &R::project),
      json::optional("repository", &R::repository), json::optional("analysis_status", &R::analysis_status),
      json::optional("deep_summary", &R::deep_summary), json::optional("coaching_tips", &R::coaching_tips),
      json::optional("efficiency_score", &R::efficiency_score), json::optional("quality_score", &R::quality_score),
      json::optional("subagent_sessions", &R::subagent_sessions));
}

// One page of sessions, in the order the service sends them.
struct SessionListResponse {
  std::vector<SessionRow> data;
  std::optional<nlohmann::json> meta;
};

constexpr auto describe(json::Tag<SessionListResponse>) {
  using R = SessionListResponse;
  return json::record("SessionListResponse", json::required("data", &R::data), json::optional("meta", &R::meta));
}

struct SessionDetailResponse {
  SessionRow data;
  std::optional<SessionLinks> links;  // key "_links"
};

constexpr auto describe(json::Tag<SessionDetailResponse>) {
  using R = SessionDetailResponse;
  return json::record("SessionDetailResponse", json::required("data", &R::data), json::optional("_links", &R::links));
}

// The service's analysis of one session. No field is required.
struct SessionInsights {
  std::optional<std::string> analysis_status;  // "pending", "analyzing", "completed", …
  std::optional<std::string> deep_summary;
  std::optional<nlohmann::json> coaching_tips;
  std::optional<nlohmann::json> patterns_detected;
  json::StringOrFloat efficiency_score;
  json::StringOrFloat quality_score;
  std::optional<std::vector<std::string>> tags;
};

constexpr auto describe(json::Tag<SessionInsights>) {
  using R = SessionInsights;
  return json::record("SessionInsights", json::optional("analysis_status", &R::analysis_status),
                      json::optional("deep_summary", &R::deep_summary),
                      json::optional("coaching_tips", &R::coaching_tips),
                      json::optional("patterns_detected", &R::patterns_detected),
                      json::optional("efficiency_score", &R::efficiency_score),
                      json::optional("quality_score", &R::quality_score), json::optional("tags", &R::tags));
}

struct SessionInsightsResponse {
  SessionInsights data;
};

constexpr auto describe(json::Tag<SessionInsightsResponse>) {
  return json::record("SessionInsightsResponse", json::required("data", &SessionInsightsResponse::data));
}

// ---- How the session commands present these records ----------------------------------------

// `total_tokens`, or the sum of the input and output tokens (an absent count counting 0).
std::uint64_t displayed_total_tokens(const SessionRow& row);
// `short_summary` when present and not empty, else `summary`.
std::optional<std::string> displayed_summary(const SessionRow& row);

// The analysis `sessions show` presents: each field from the insights when they have it, else
// from the session row.
struct SessionAnalysis {
  std::optional<std::string> analysis_status;
  std::optional<std::string> deep_summary;
  std::optional<nlohmann::json> coaching_tips;
  json::StringOrFloat efficiency_score;
  json::StringOrFloat quality_score;

  // "pending" and "analyzing".
  bool in_progress() const;
  // "completed" with an analysis text that is not empty: the only state whose text and tips show.
  bool ready() const;
};
SessionAnalysis merged_analysis(const SessionRow& row, const SessionInsights* insights);

// The tips of a coaching-tips value: an array whose items are strings (the tip; an empty one is
// skipped) or objects (the first string among `tip`, `message`, `text`, `description`, even an
// empty one); other items, and other values, give nothing.
std::vector<std::string> coaching_tip_texts(const nlohmann::json& tips);

}  // namespace vantrel::types::api
