#pragma once
// The rows the transcript streamer uploads (POST "/{org}/observability/sessions/{session}/transcript"):
// the turns read from the agent's transcript and the subagent signals, in one body.
//
//   types::api::TranscriptUpload upload{.subagent_signals = signals, .turns = turns};
//   std::string body = json::write_compact(upload);
//   // {"subagent_signals":[…],"turns":[{"content":…,"content_type":"text",…}]}
//
// Keys go out in ascending byte order at every depth, as the service has always received them;
// an absent value is null, except the three keys a turn carries only when it has them
// (raw_jsonl, raw_jsonl_index, subagent_tool_use_id).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"

namespace vantrel::types::api {

struct TranscriptTurn {
  std::optional<std::uint64_t> token_count;
  std::string role;
  std::string content_type;
  std::optional<std::string> content;
  std::optional<std::string> occurred_at;
  std::optional<std::string> uuid;
  std::optional<std::string> model;
  std::optional<std::string> tool_name;
  std::optional<std::string> message_id;  // never written; joins the parts of one streamed message
  std::optional<std::string> subagent_tool_use_id;
  std::optional<std::string> raw_jsonl;
  std::optional<std::uint32_t> raw_jsonl_index;
  // Whether content and raw_jsonl already went through redact_secrets; never written.
  bool redacted = false;

  bool operator==(const TranscriptTurn&) const = default;
};

constexpr auto describe(json::Tag<TranscriptTurn>) {
  using R = TranscriptTurn;
  return json::record(
      "TranscriptTurn", json::optional("content", &R::content), json::required("content_type", &R::content_type),
      json::optional("model", &R::model), json::optional("occurred_at", &R::occurred_at),
      json::optional("raw_jsonl", &R::raw_jsonl).omit_if_absent(),
      json::optional("raw_jsonl_index", &R::raw_jsonl_index).omit_if_absent(), json::required("role", &R::role),
      json::optional("subagent_tool_use_id", &R::subagent_tool_use_id).omit_if_absent(),
      json::optional("token_count", &R::token_count), json::optional("tool_name", &R::tool_name),
      json::optional("uuid", &R::uuid));
}

struct SubagentSignal {
  std::optional<std::uint64_t> input_tokens;
  std::optional<std::uint64_t> output_tokens;
  std::string type;  // "start" or "complete"
  std::string tool_use_id;
  std::optional<std::string> agent_type;
  std::optional<std::string> task_name;
  std::optional<std::string> agent_id;
  std::optional<std::string> started_at;
  std::optional<std::string> ended_at;

  bool operator==(const SubagentSignal&) const = default;
};

constexpr auto describe(json::Tag<SubagentSignal>) {
  using R = SubagentSignal;
  return json::record("SubagentSignal", json::optional("agent_id", &R::agent_id),
                      json::optional("agent_type", &R::agent_type), json::optional("ended_at", &R::ended_at),
                      json::optional("input_tokens", &R::input_tokens),
                      json::optional("output_tokens", &R::output_tokens), json::optional("started_at", &R::started_at),
                      json::optional("task_name", &R::task_name), json::required("tool_use_id", &R::tool_use_id),
                      json::required("type", &R::type));
}

struct TranscriptUpload {
  std::vector<SubagentSignal> subagent_signals;
  std::vector<TranscriptTurn> turns;
};

constexpr auto describe(json::Tag<TranscriptUpload>) {
  using R = TranscriptUpload;
  return json::record("TranscriptUpload", json::required("subagent_signals", &R::subagent_signals),
                      json::required("turns", &R::turns));
}

}  // namespace vantrel::types::api
