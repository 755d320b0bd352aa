#pragma once
// Importing past conversations: one request per batch of conversations read from the agent's
// transcripts, and the service's answer with its counts and per-conversation errors.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "types/api/model_token_usage.hpp"

namespace vantrel::types::api {

// One subagent run inside an imported conversation.
struct ImportedSubagent {
  std::string agent_type;
  std::optional<std::string> agent_id;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t cache_read_tokens = 0;
  std::uint64_t cache_creation_tokens = 0;
  std::optional<std::string> started_at;
  std::optional<std::string> ended_at;
  std::optional<double> duration_seconds;
  std::optional<double> estimated_cost_usd;
};

constexpr auto describe(json::Tag<ImportedSubagent>) {
  using R = ImportedSubagent;
  return json::record("ImportedSubagent", json::required("agent_type", &R::agent_type),
                      json::optional("agent_id", &R::agent_id), json::required("input_tokens", &R::input_tokens),
                      json::required("output_tokens", &R::output_tokens),
                      json::required("cache_read_tokens", &R::cache_read_tokens),
                      json::required("cache_creation_tokens", &R::cache_creation_tokens),
                      json::optional("started_at", &R::started_at), json::optional("ended_at", &R::ended_at),
                      json::optional("duration_seconds", &R::duration_seconds),
                      json::optional("estimated_cost_usd", &R::estimated_cost_usd))
      .omit_absent();
}

// One past conversation, read from one transcript file. Its counts are always written, zero
// included.
struct ImportedConversation {
  std::string agent_session_id;
  std::string started_at;
  std::optional<std::string> ended_at;
  std::optional<std::string> initial_prompt;
  std::optional<std::string> model;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t cache_read_tokens = 0;
  std::uint64_t cache_creation_tokens = 0;
  std::optional<double> estimated_cost_usd;
  std::uint32_t turns = 0;
  std::uint32_t tool_call_count = 0;
  std::uint32_t compaction_count = 0;
  std::optional<std::string> git_branch;
  std::optional<std::string> summary;
  ModelMetrics model_metrics;               // left out when empty
  std::vector<ImportedSubagent> subagents;  // left out when empty
};

constexpr auto describe(json::Tag<ImportedConversation>) {
  using R = ImportedConversation;
  return json::record("ImportedConversation", json::required("claude_session_id", &R::agent_session_id),
                      json::required("started_at", &R::started_at), json::optional("ended_at", &R::ended_at),
                      json::optional("initial_prompt", &R::initial_prompt), json::optional("model", &R::model),
                      json::required("input_tokens", &R::input_tokens),
                      json::required("output_tokens", &R::output_tokens),
                      json::required("cache_read_tokens", &R::cache_read_tokens),
                      json::required("cache_creation_tokens", &R::cache_creation_tokens),
                      json::optional("estimated_cost_usd", &R::estimated_cost_usd), json::required("turns", &R::turns),
                      json::required("tool_call_count", &R::tool_call_count),
                      json::required("compaction_count", &R::compaction_count),
                      json::optional("git_branch", &R::git_branch), json::optional("summary", &R::summary),
                      json::defaulted("model_metrics", &R::model_metrics).omit_if_empty(),
                      json::defaulted("subagents", &R::subagents).omit_if_empty())
      .omit_absent();
}

// The body of POST "/{org}/sessions/import": one batch. The `index` of an ImportError in the
// answer is a position in `conversations`.
struct ImportSessionsRequest {
  std::string project_external_id;
  std::vector<ImportedConversation> conversations;  // an empty batch is written []
};

constexpr auto describe(json::Tag<ImportSessionsRequest>) {
  using R = ImportSessionsRequest;
  return json::record("ImportSessionsRequest", json::required("project_external_id", &R::project_external_id),
                      json::required("conversations", &R::conversations))
      .omit_absent();
}

// One conversation of a batch that the service refused.
struct ImportError {
  std::uint32_t index = 0;  // position in the batch's `conversations`
  std::optional<std::string> agent_session_id;
  std::string error;  // the service's message
};

constexpr auto describe(json::Tag<ImportError>) {
  using R = ImportError;
  return json::record("ImportError", json::required("index", &R::index),
                      json::optional("claude_session_id", &R::agent_session_id), json::required("error", &R::error));
}

// How the import command names a refused conversation: its session id, else "#{index}".
std::string import_error_label(const ImportError& error);

struct ImportSessionsResult {
  std::uint32_t imported = 0;
  std::uint32_t skipped = 0;  // imported before
  std::vector<ImportError> errors;
};

constexpr auto describe(json::Tag<ImportSessionsResult>) {
  using R = ImportSessionsResult;
  return json::record("ImportSessionsResult", json::required("imported", &R::imported),
                      json::required("skipped", &R::skipped), json::defaulted("errors", &R::errors));
}

struct ImportSessionsResponse {
  ImportSessionsResult data;
};

constexpr auto describe(json::Tag<ImportSessionsResponse>) {
  return json::record("ImportSessionsResponse", json::required("data", &ImportSessionsResponse::data));
}

}  // namespace vantrel::types::api
