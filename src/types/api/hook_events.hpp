#pragma once
// Batches of session events sent to the service's observability endpoint
// POST "{base}/api/v1/{org}/observability/sessions/{session}/events", and its answer.
//
// An event travels flat: its `event_type`, then the members of its `data` (an object, keys in
// byte order) directly in the event object, then its `timestamp`. Data that is not an object (or
// null) cannot be flattened: that one event fails to write and the batch writer leaves it out,
// reporting it, so a single malformed event never costs the whole batch.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "errors/result.hpp"
#include "json/json.hpp"

namespace vantrel::types::api {

struct BufferedEvent {
  std::string event_type;
  std::optional<std::string> timestamp;  // RFC 3339, UTC
  nlohmann::json data;                   // an object, or null for none
};

// "can only flatten structs and maps (got a string)" when `data` is neither an object nor null.
std::optional<std::string> flatten_failure(const nlohmann::json& data);

// One event as compact JSON (the event buffer also measures events this way), or the flatten
// failure as a Json error.
Result<std::string> write_buffered_event(const BufferedEvent& event);

struct SendHookEventsRequest {
  std::string batch_id;  // a fresh version 4 UUID per batch
  std::vector<BufferedEvent> events;
  std::optional<std::string> agent_session_id;
  std::optional<std::string> conversation_thread_id;
  std::optional<std::string> claude_code_version;
};

// The events of a batch as written: each flattened, those that cannot be flattened left out.
struct FlattenedEventsCodec {
  static void write(json::Writer& out, const std::vector<BufferedEvent>& events);
};

constexpr auto describe(json::Tag<SendHookEventsRequest>) {
  using R = SendHookEventsRequest;
  return json::record("SendHookEventsRequest", json::required("batch_id", &R::batch_id),
                      json::required("events", &R::events).via<FlattenedEventsCodec>(),
                      json::optional("claude_session_id", &R::agent_session_id),
                      json::optional("conversation_thread_id", &R::conversation_thread_id),
                      json::optional("claude_code_version", &R::claude_code_version))
      .omit_absent();
}

// An event of the batch that could not be written and was left out.
struct DroppedEvent {
  std::size_t index = 0;  // position in SendHookEventsRequest::events
  std::string message;    // the flatten failure
};

struct SendHookEventsBody {
  std::string json;                   // the request body, without the dropped events
  std::vector<DroppedEvent> dropped;  // for the caller to log
};

SendHookEventsBody write_send_hook_events_request(const SendHookEventsRequest& request);

// The `data` of the answer's envelope.
struct SendHookEventsResponse {
  bool accepted = false;
  std::uint64_t items_stored = 0;
  std::vector<std::string> subagents_created;
  bool session_created = false;
  std::vector<std::string> sessions_created;
};

constexpr auto describe(json::Tag<SendHookEventsResponse>) {
  using R = SendHookEventsResponse;
  return json::record("SendHookEventsResponse", json::required("accepted", &R::accepted),
                      json::required("items_stored", &R::items_stored).via<json::UsizeCodec>(),
                      json::defaulted("subagents_created", &R::subagents_created),
                      json::defaulted("session_created", &R::session_created),
                      json::defaulted("sessions_created", &R::sessions_created));
}

// The session the event buffer continues with after this answer: the last of
// `sessions_created`, none when the list is empty.
std::optional<std::string> new_service_session_id(const SendHookEventsResponse& answer);

}  // namespace vantrel::types::api
