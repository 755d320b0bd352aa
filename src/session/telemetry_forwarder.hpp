#pragma once
// The span forwarder: one background task that batches the metric and event records the OTLP
// receiver derives from what the agent sends, and posts them as JSON with a bearer token.
//
//   auto forwarder = session::SpanForwarder::create(runtime, {.endpoint = url, .token = token});
//   if (forwarder) session::forward_event(forwarder->sender(), std::move(event));
//   forwarder.reset();                 // the task sends one final batch and ends
//
// Records go through a channel of 1,000 messages; a full or closed channel drops the record with
// one error line in the debug log, so a handler never waits. The task sends a batch when a buffer
// reaches 500 records, at every 5-second tick with something buffered, on Flush, and a final one
// at Shutdown, at the runtime's shutdown or when the forwarder is dropped. One upload may take at
// most 30 s; a failed batch is logged and not retried.
//
// The endpoint must use HTTPS, unless it names this machine's loopback (127.x.x.x, ::1,
// "localhost"): the token must not travel in clear to another host. A refused endpoint is
// written to standard error and no forwarder is made. The token never reaches any log.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/json.hpp"
#include "runtime/runtime.hpp"

namespace vantrel::session {

struct TelemetryEvent {
  std::string name;
  std::string severity;
  std::optional<std::string> body;
  std::chrono::system_clock::time_point timestamp;
  nlohmann::json attributes = nlohmann::json::object();
};

struct TelemetryMetric {
  std::string name;
  std::string type;  // "gauge" or "counter"
  nlohmann::json value;
  std::optional<std::string> unit;
  std::chrono::system_clock::time_point timestamp;
  nlohmann::json attributes = nlohmann::json::object();
};

struct ForwarderConfig {
  std::string endpoint;  // every batch is posted here, exactly as given
  std::string token;     // "Authorization: Bearer {token}"; never logged
  std::optional<std::string> agent_session_id;
  std::optional<std::string> project_id;
};

// How the records are written into a batch (nothing reads them back): the timestamp in UTC with
// "Z" and 0, 3, 6 or 9 fraction digits; attributes that are not an object as {}; a metric value
// that is not a finite number as null; "body" and "unit" left out when absent.
struct TelemetryTimestampCodec {
  static void write(json::Writer& out, std::chrono::system_clock::time_point time);
};
struct TelemetryAttributesCodec {
  static void write(json::Writer& out, const nlohmann::json& attributes);
};

constexpr auto describe(json::Tag<TelemetryEvent>) {
  using R = TelemetryEvent;
  return json::record("TelemetryEvent", json::required("name", &R::name), json::required("severity", &R::severity),
                      json::optional("body", &R::body).omit_if_absent(),
                      json::required("timestamp", &R::timestamp).via<TelemetryTimestampCodec>(),
                      json::required("attributes", &R::attributes).via<TelemetryAttributesCodec>());
}

constexpr auto describe(json::Tag<TelemetryMetric>) {
  using R = TelemetryMetric;
  return json::record("TelemetryMetric", json::required("name", &R::name), json::required("type", &R::type),
                      json::required("value", &R::value), json::optional("unit", &R::unit).omit_if_absent(),
                      json::required("timestamp", &R::timestamp).via<TelemetryTimestampCodec>(),
                      json::required("attributes", &R::attributes).via<TelemetryAttributesCodec>());
}

// The body of one upload: {"metrics":[…],"events":[…],"agent_session_id":…,"project_id":…}, the
// two ids left out when absent.
struct ForwarderBatch {
  std::span<const TelemetryMetric> metrics;
  std::span<const TelemetryEvent> events;
  std::optional<std::string> agent_session_id;
  std::optional<std::string> project_id;
};

constexpr auto describe(json::Tag<ForwarderBatch>) {
  using R = ForwarderBatch;
  return json::record("ForwarderBatch", json::required("metrics", &R::metrics), json::required("events", &R::events),
                      json::optional("agent_session_id", &R::agent_session_id),
                      json::optional("project_id", &R::project_id))
      .omit_absent();
}

// A record or a batch as the service receives it: compact, numbers in the signed-exponent form
// (json::FloatForm), invalid UTF-8 replaced rather than refused.
std::string telemetry_json_text(const TelemetryEvent& event);
std::string telemetry_json_text(const TelemetryMetric& metric);
std::string forwarder_batch_body(const std::vector<TelemetryMetric>& metrics, const std::vector<TelemetryEvent>& events,
                                 const ForwarderConfig& config);

// Whether the endpoint may carry the token: "https://…", or a URL whose host is an IPv4 address
// 127.x.x.x, the IPv6 address ::1 or "localhost".
bool forwarder_endpoint_allowed(std::string_view endpoint);

struct ForwarderFlush {};
struct ForwarderShutdown {};
using ForwarderMessage = std::variant<TelemetryMetric, TelemetryEvent, ForwarderFlush, ForwarderShutdown>;

// Capacity of the message channel, and the count at which a buffer is sent.
inline constexpr std::size_t forwarder_channel_capacity = 1000;
inline constexpr std::size_t forwarder_buffer_limit = 500;

// The sending side of the forwarder's channel: copied freely, any thread, never waits.
class ForwarderSender {
 public:
  enum class Outcome { sent, full, closed };
  struct Channel;

  explicit ForwarderSender(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
  Outcome try_send(ForwarderMessage message) const;

 private:
  std::shared_ptr<Channel> channel_;
};

// Hand a record to the forwarder without waiting; without a forwarder the record is dropped.
// A full or closed channel drops it with "Channel full, dropped event: Full(..)" (or
// "Closed(..)", "… dropped metric: …") under the error context "telemetry".
void forward_event(const std::optional<ForwarderSender>& forwarder, TelemetryEvent event);
void forward_metric(const std::optional<ForwarderSender>& forwarder, TelemetryMetric metric);

// How a batch is posted; tests put a recorder here. The default posts with the service client's
// transport (30 s per request). Gives the status, or throws with the failure's text.
struct ForwarderPost {
  std::uint16_t status = 0;
  std::string body;
};
using ForwarderPoster =
    std::function<ForwarderPost(const std::string& url, const std::string& token, const std::string& body)>;

struct ForwarderTiming {
  std::chrono::milliseconds flush_interval{5000};
  std::chrono::milliseconds request_timeout{30000};
};

class SpanForwarder {
 public:
  // Checks the configuration (see the header comment) and starts the task on the runtime. None
  // when the endpoint or token is empty or the endpoint is refused.
  static std::unique_ptr<SpanForwarder> create(runtime::Runtime& runtime, ForwarderConfig config,
                                               ForwarderPoster poster = {}, ForwarderTiming timing = {});

  // Fires the task's shutdown: it sends a final batch and ends (this does not wait for it).
  ~SpanForwarder();
  SpanForwarder(const SpanForwarder&) = delete;
  SpanForwarder& operator=(const SpanForwarder&) = delete;

  const ForwarderSender& sender() const { return sender_; }
  // Fires the shutdown now and waits up to `timeout` for the task to end; true when it ended.
  bool shutdown_and_wait(std::chrono::milliseconds timeout);

  struct Control;

 private:
  SpanForwarder(ForwarderSender sender, std::shared_ptr<Control> control);
  ForwarderSender sender_;
  std::shared_ptr<Control> control_;
};

}  // namespace vantrel::session
