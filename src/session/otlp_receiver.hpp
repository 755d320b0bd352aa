#pragma once
// The local OTLP receiver: the agent's OpenTelemetry exporters post their traces, metrics and log
// records here (OTLP over HTTP with JSON bodies), and each is accounted in the session's
// TelemetryState and turned into records for the span forwarder, when one runs.
//
//   auto receiver = std::make_shared<session::ReceiverState>(telemetry);
//   session::mount_otlp_routes(server, receiver);      // POST /v1/traces, /v1/metrics, /v1/logs
//
// Every route answers 200 with an empty body once the body is read, whatever it holds: the agent
// is never told about a body it could not use. A body over 2 MiB is refused with 413 before it is
// read. A trace body that is not OTLP/JSON is taken for protobuf and only noted ("trace (binary)"):
// nothing is decoded from it. Another method on the three paths gets 405, another path 404.
//
// The handlers never suspend: each request is accounted in one step, taking the state's lock once
// per span, metric or log record.

#include <cstddef>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "session/telemetry_forwarder.hpp"
#include "session/telemetry_state.hpp"
#include "types/api/otlp_trace.hpp"

namespace vantrel::runtime {
class HttpServer;
}

namespace vantrel::session {

// The body limit of the receiver and the text of its 413 answer.
inline constexpr std::size_t otlp_body_limit = 2 * 1024 * 1024;
inline constexpr std::string_view otlp_too_large_text = "Failed to buffer the request body: length limit exceeded";

// What every request of the receiver shares.
class ReceiverState {
 public:
  explicit ReceiverState(std::shared_ptr<SharedTelemetry> telemetry, std::optional<ForwarderSender> forwarder = {})
      : telemetry(std::move(telemetry)), forwarder(std::move(forwarder)) {}

  const std::shared_ptr<SharedTelemetry> telemetry;
  // Where records go; absent when no forwarder runs (they are dropped).
  const std::optional<ForwarderSender> forwarder;

  // The last agent session id seen in a log record.
  void set_agent_session_id(std::string id);
  std::optional<std::string> agent_session_id() const;

 private:
  mutable std::mutex agent_session_id_mutex_;
  std::optional<std::string> agent_session_id_;
};

// The three handlers, on the raw body bytes.
void handle_traces_with_forwarding(ReceiverState& receiver, std::string_view body);
void handle_metrics(ReceiverState& receiver, std::string_view body);
void handle_logs(ReceiverState& receiver, std::string_view body);

// The accounting of one span, metric or log record, under the caller's write lock.
void process_span(TelemetryState& state, const types::api::Span& span);
void process_metric(TelemetryState& state, const nlohmann::json& metric);

// The most models that get an entry of their own in `model_usage`, and the longest name that
// does; points of any further model count for the one entry kFoldedModels.
inline constexpr std::size_t kModelUsageLimit = 64;
inline constexpr std::size_t kModelNameLimit = 256;
inline constexpr std::string_view kFoldedModels = "other";
// The entry of `model` in `model_usage`, created at zero (or the folded entry, see above).
ModelTokenUsage& model_usage_entry(TelemetryState& state, const std::string& model);
void process_log_record(TelemetryState& state, const nlohmann::json& record);

// The receiver's routes on a server (whose body limit should be otlp_body_limit and 413 text
// otlp_too_large_text), with 405 for other methods on their paths and 404 elsewhere.
void mount_otlp_routes(runtime::HttpServer& server, std::shared_ptr<ReceiverState> receiver);

}  // namespace vantrel::session
