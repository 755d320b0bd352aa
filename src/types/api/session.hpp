#pragma once
// One session as the service records it: the answer to ending and updating a session, the
// session inside the start answer, and the element of the list that `code --continue` reads.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"

namespace vantrel::types::api {

// Where a session stands in its thread of sessions. Every count defaults to 0; null is refused.
struct ThreadInfo {
  std::uint32_t position = 0;
  std::uint32_t total_in_thread = 0;
  std::uint32_t total_compactions_in_thread = 0;
};

constexpr auto describe(json::Tag<ThreadInfo>) {
  using R = ThreadInfo;
  return json::record("ThreadInfo", json::defaulted("position", &R::position),
                      json::defaulted("total_in_thread", &R::total_in_thread),
                      json::defaulted("total_compactions_in_thread", &R::total_compactions_in_thread));
}

// Links to a session (the start answer's and the detail answer's `_links`).
struct SessionLinks {
  std::optional<std::string> self;
  std::optional<std::string> dashboard;  // the session's page in the web dashboard
  std::optional<std::string> thread;
};

constexpr auto describe(json::Tag<SessionLinks>) {
  using R = SessionLinks;
  return json::record("SessionLinks", json::optional("self", &R::self), json::optional("dashboard", &R::dashboard),
                      json::optional("thread", &R::thread));
}

// Of these fields the program uses `id`, `conversation_thread_id` and `thread_info`; the others
// are kept as read.
struct Session {
  std::string id;
  std::optional<std::string> conversation_id;
  std::optional<std::string> conversation_thread_id;
  std::optional<std::string> status;
  std::optional<std::string> source;
  std::optional<std::string> outcome;
  std::optional<std::string> close_reason;
  std::optional<json::DateTime> started_at;
  std::optional<json::DateTime> ended_at;
  std::optional<std::uint32_t> turns;
  std::optional<std::uint64_t> input_tokens;
  std::optional<std::uint64_t> output_tokens;
  std::optional<std::uint64_t> cache_read_tokens;
  std::optional<std::uint64_t> cache_creation_tokens;
  json::StringOrFloat cost;
  std::optional<std::string> model;
  std::optional<std::uint32_t> compaction_count;
  std::optional<std::string> summary;
  std::optional<bool> is_resumed;
  std::optional<std::string> effort_level;
  std::optional<ThreadInfo> thread_info;
  // Totals the service may send as "total_cost" / "total_turns". Kept apart from `cost` and
  // `turns`: an answer may carry both, and they need not agree.
  json::StringOrFloat total_cost_alias;
  std::optional<std::uint32_t> total_turns_alias;
};

constexpr auto describe(json::Tag<Session>) {
  using R = Session;
  return json::record(
      "Session", json::required("id", &R::id), json::optional("conversation_id", &R::conversation_id),
      json::optional("conversation_thread_id", &R::conversation_thread_id), json::optional("status", &R::status),
      json::optional("source", &R::source), json::optional("outcome", &R::outcome),
      json::optional("close_reason", &R::close_reason), json::optional("started_at", &R::started_at),
      json::optional("ended_at", &R::ended_at), json::optional("turns", &R::turns),
      json::optional("input_tokens", &R::input_tokens), json::optional("output_tokens", &R::output_tokens),
      json::optional("cache_read_tokens", &R::cache_read_tokens),
      json::optional("cache_creation_tokens", &R::cache_creation_tokens), json::optional("cost", &R::cost),
      json::optional("model", &R::model), json::optional("compaction_count", &R::compaction_count),
      json::optional("summary", &R::summary), json::optional("is_resumed", &R::is_resumed),
      json::optional("effort_level", &R::effort_level), json::optional("thread_info", &R::thread_info),
      json::optional("_total_cost_alias", &R::total_cost_alias).alias("total_cost"),
      json::optional("_total_turns_alias", &R::total_turns_alias).alias("total_turns"));
}

// A Session out of an already parsed value (the end and update answers); errors carry no position.
json::ReadResult<Session> session_from_value(const nlohmann::json& value);
// A JSON array of sessions, element by element.
json::ReadResult<std::vector<Session>> sessions_from_value(const nlohmann::json& value);

// The session of an end or update answer: the `data` member when the answer is an object that
// has one, otherwise the whole answer.
json::ReadResult<Session> session_from_answer(const nlohmann::json& answer);

}  // namespace vantrel::types::api
