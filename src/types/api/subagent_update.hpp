#pragma once
// The final figures of one finished subagent run, sent with
// PATCH "{base}/api/v1/{org}/observability/sessions/{session}/subagents/{subagent}", and the
// service's record of the updated subagent (the `data` of the answer's envelope).

#include <cstdint>
#include <optional>
#include <string>

#include "json/json.hpp"

namespace vantrel::types::api {

// Every key is optional; a count that is present is written even when zero.
struct UpdateSubagentRequest {
  std::optional<std::string> summary;
  std::optional<std::string> stop_reason;
  std::optional<std::string> brief_version_id;
  std::optional<std::uint64_t> input_tokens;
  std::optional<std::uint64_t> output_tokens;
  std::optional<std::uint64_t> cache_read_tokens;
  std::optional<std::uint64_t> cache_creation_tokens;
  std::optional<std::uint32_t> thinking_block_count;
  std::optional<std::uint32_t> message_count;
  std::optional<std::uint32_t> tool_call_count;
  std::optional<double> estimated_cost_usd;
  std::optional<std::string> started_at;
  std::optional<std::string> ended_at;
};

constexpr auto describe(json::Tag<UpdateSubagentRequest>) {
  using R = UpdateSubagentRequest;
  return json::record(
             "UpdateSubagentRequest", json::optional("summary", &R::summary),
             json::optional("stop_reason", &R::stop_reason), json::optional("brief_version_id", &R::brief_version_id),
             json::optional("input_tokens", &R::input_tokens), json::optional("output_tokens", &R::output_tokens),
             json::optional("cache_read_tokens", &R::cache_read_tokens),
             json::optional("cache_creation_tokens", &R::cache_creation_tokens),
             json::optional("thinking_block_count", &R::thinking_block_count),
             json::optional("message_count", &R::message_count), json::optional("tool_call_count", &R::tool_call_count),
             json::optional("estimated_cost_usd", &R::estimated_cost_usd), json::optional("started_at", &R::started_at),
             json::optional("ended_at", &R::ended_at))
      .omit_absent();
}

struct UpdateSubagentResponse {
  std::optional<std::string> external_id;  // the service's id of the subagent record
  std::optional<std::string> summary;
  std::optional<std::string> stop_reason;
};

constexpr auto describe(json::Tag<UpdateSubagentResponse>) {
  using R = UpdateSubagentResponse;
  return json::record("UpdateSubagentResponse", json::optional("external_id", &R::external_id),
                      json::optional("summary", &R::summary), json::optional("stop_reason", &R::stop_reason));
}

}  // namespace vantrel::types::api
