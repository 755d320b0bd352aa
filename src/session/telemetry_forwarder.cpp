/*
 * Batches telemetry records on one background task and posts them as JSON. Callers push records
 * through try_send into a locked queue and ring the doorbell; serve() pops them, handle() moves
 * them into the task's two buffers, and send_batch() turns both buffers into one body for the
 * poster. Producers and the task share the queue, while the buffers belong to the task alone.
 * SpanForwarder::create checks the configuration before it starts the task. To end it, the handle
 * triggers stop; the task then sends what it has buffered, closes the queue and triggers ended.
 */
#include "session/telemetry_forwarder.hpp"

#include <arpa/inet.h>

#include <deque>
#include <iostream>
#include <mutex>
#include <utility>

#include "errors/exception_text.hpp"
#include "output/debug_log.hpp"
#include "runtime/parallel.hpp"
#include "runtime/shutdown_signal.hpp"
#include "runtime/unbounded_channel.hpp"
#include "services/client/http_status.hpp"
#include "services/client/http_transport.hpp"
#include "text/debug_quote.hpp"
#include "text/rfc3339.hpp"
#include "text/url.hpp"

namespace vantrel::session {

namespace {

using runtime::Task;

template <class T>
std::string telemetry_text_of(const T& value) {
  return json::write(value, json::Layout::compact, json::FloatForm::signed_exponent);
}

}  // namespace

void TelemetryTimestampCodec::write(json::Writer& out, std::chrono::system_clock::time_point time) {
  out.string(text::format_rfc3339(time, text::UtcSuffix::z));
}

void TelemetryAttributesCodec::write(json::Writer& out, const nlohmann::json& attributes) {
  if (!attributes.is_object()) {
    out.begin_object();
    out.end_object();
    return;
  }
  json::Codec<nlohmann::json>::write(out, attributes);
}

std::string telemetry_json_text(const TelemetryEvent& event) {
  return telemetry_text_of(event);
}

std::string telemetry_json_text(const TelemetryMetric& metric) {
  return telemetry_text_of(metric);
}

std::string forwarder_batch_body(const std::vector<TelemetryMetric>& metrics, const std::vector<TelemetryEvent>& events,
                                 const ForwarderConfig& config) {
  // The batch views the two vectors through spans, so the records are not copied into it. It is a
  // temporary, written out before the statement ends, while the caller's vectors are still alive.
  return telemetry_text_of(ForwarderBatch{.metrics = metrics,
                                          .events = events,
                                          .agent_session_id = config.agent_session_id,
                                          .project_id = config.project_id});
}

bool forwarder_endpoint_allowed(std::string_view endpoint) {
  if (endpoint.starts_with("https://")) return true;
  const std::optional<text::UrlParts> url = text::parse_url(endpoint);
  if (!url || !url->has_authority || url->host.empty() || url->fragment) return false;
  return url->host_is_loopback;
}

// The channel: a bounded queue, closed when the task ends, and the task's doorbell.
struct ForwarderSender::Channel {
  explicit Channel(runtime::Runtime& runtime) : doorbell(runtime) {}

  // Does not wait for a message: an empty queue gives nullopt, which ends the draining loop in
  // serve().
  std::optional<ForwarderMessage> pop() {
    std::lock_guard lock(mutex);
    if (messages.empty()) return std::nullopt;
    std::optional<ForwarderMessage> message(std::move(messages.front()));
    messages.pop_front();
    return message;
  }

  // Setting the flag and clearing the queue under one lock keeps a message from slipping in
  // afterwards, because try_send tests the flag under the same mutex. Messages still queued are
  // discarded unsent. Both serve() and run() call this, and the second call changes nothing.
  void close() {
    std::lock_guard lock(mutex);
    closed = true;
    messages.clear();
  }

  std::mutex mutex;
  // The deque has no limit of its own; try_send keeps it at forwarder_channel_capacity or below.
  std::deque<ForwarderMessage> messages;
  bool closed = false;
  runtime::detail::Doorbell doorbell;
};

ForwarderSender::Outcome ForwarderSender::try_send(ForwarderMessage message) const {
  {
    std::lock_guard lock(channel_->mutex);
    if (channel_->closed) return Outcome::closed;
    // With 999 messages waiting one more is taken, which makes 1,000; the next is refused until
    // the task pops one.
    if (channel_->messages.size() >= forwarder_channel_capacity) return Outcome::full;
    channel_->messages.push_back(std::move(message));
  }
  // Rung after the push, so the woken task finds the message, and outside the lock, so its pop()
  // does not run into the mutex this thread still holds.
  channel_->doorbell.ring();
  return Outcome::sent;
}

namespace {

void hand_over(const std::optional<ForwarderSender>& forwarder, ForwarderMessage message, std::string_view what) {
  if (!forwarder) return;
  switch (forwarder->try_send(std::move(message))) {
    case ForwarderSender::Outcome::sent:
      return;
    case ForwarderSender::Outcome::full:
      output::debug_logger::log_error("telemetry", fmt::format("Channel full, dropped {}: Full(..)", what));
      return;
    case ForwarderSender::Outcome::closed:
      output::debug_logger::log_error("telemetry", fmt::format("Channel full, dropped {}: Closed(..)", what));
      return;
  }
}

}  // namespace

void forward_event(const std::optional<ForwarderSender>& forwarder, TelemetryEvent event) {
  hand_over(forwarder, std::move(event), "event");
}

void forward_metric(const std::optional<ForwarderSender>& forwarder, TelemetryMetric metric) {
  hand_over(forwarder, std::move(metric), "metric");
}

// The forwarder's shutdown signal (fired by the handle) and the task's end (awaited by
// shutdown_and_wait).
struct SpanForwarder::Control {
  runtime::ShutdownSignal stop;
  runtime::ShutdownSignal ended;
};

namespace {

// The transport sits behind a shared_ptr because std::function needs a copyable callable; copies
// of the poster then use the same transport instead of each making one.
ForwarderPoster transport_poster(std::chrono::milliseconds timeout) {
  auto transport = std::make_shared<services::HttpTransport>(
      services::HttpTransportOptions{.user_agent = "vantrel", .timeout = timeout, .connect_timeout = std::nullopt});
  return [transport](const std::string& url, const std::string& token, const std::string& body) {
    services::HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"Content-Type", "application/json"}};
    request.body = body;
    request.bearer_token = token;
    // Caps the answer at 1 MiB (1,048,576 bytes). The task uses the answer's body just for the
    // error line of a failed upload.
    request.max_response_bytes = 1024 * 1024;
    services::HttpResponse response = transport->perform(request);
    return ForwarderPost{.status = response.status, .body = std::move(response.body)};
  };
}

// The task's state is used from its own coroutine, so the buffers and the counter need no lock.
// The channel and the control are shared pointers because senders and the handle may outlive the
// task, or the task the handle.
class ForwarderTask {
 public:
  ForwarderTask(runtime::Runtime& runtime, ForwarderConfig config, std::shared_ptr<ForwarderSender::Channel> channel,
                std::shared_ptr<SpanForwarder::Control> control, ForwarderPoster poster, ForwarderTiming timing)
      : runtime_(runtime),
        config_(std::move(config)),
        channel_(std::move(channel)),
        control_(std::move(control)),
        poster_(std::move(poster)),
        timing_(timing) {
    metrics_.reserve(forwarder_buffer_limit);
    events_.reserve(forwarder_buffer_limit);
  }

  Task<void> run() {
    try {
      co_await serve();
    } catch (...) {
      // Cancelled when the runtime gave up on it: records handed over from now on are refused.
      output::debug_log("FORWARDER", "task ended early: {}", current_exception_text());
    }
    // Repeats the close for the case where serve() threw before reaching its own. It comes before
    // ended, so once shutdown_and_wait returns true, try_send already answers closed.
    channel_->close();
    control_->ended.trigger();
  }

 private:
  Task<void> serve() {
    output::debug_log("FORWARDER", "task started: endpoint={} session_id={} flush_interval={}s max_buffer={}",
                      config_.endpoint, config_.agent_session_id.value_or("none"),
                      std::chrono::duration_cast<std::chrono::seconds>(timing_.flush_interval).count(),
                      forwarder_buffer_limit);
    auto next_tick = std::chrono::steady_clock::now();  // the first tick comes at once
    bool finished = false;
    while (!finished) {
      // Messages first, at most one channel's worth per round, so ticks and the signal still count.
      for (std::size_t taken = 0; taken < forwarder_channel_capacity && !finished; ++taken) {
        std::optional<ForwarderMessage> message = channel_->pop();
        if (!message) break;
        finished = co_await handle(std::move(*message));
      }
      if (finished) break;
      // Tested after the draining loop. The queue holds at most 1,000 messages and a round pops up
      // to that many, so what was queued when the round began is already buffered or sent when the
      // final batch goes out.
      if (control_->stop.triggered() || runtime_.shutdown_signal().triggered()) {
        output::debug_log("FORWARDER", "shutdown signal received, sending final batch...");
        co_await send_batch();
        break;
      }
      const auto now = std::chrono::steady_clock::now();
      if (now >= next_tick) {
        if (!metrics_.empty() || !events_.empty()) co_await send_batch();
        // Counted from the end of the upload, not from the old tick. With a 5 s interval, a tick
        // at 0 s whose upload takes 3 s puts the next tick at 8 s, so slow uploads do not pile up
        // overdue ticks.
        next_tick = std::chrono::steady_clock::now() + timing_.flush_interval;
        // Back to the queue before sleeping, since messages may have come in during the upload.
        continue;
      }
      // Reached with an empty queue or after a full round, and with next_tick still ahead, so the
      // sleep is positive. Whichever of the four wakes it, the loop tests everything again and
      // does not need to know which one it was.
      co_await runtime::first_of(channel_->doorbell.wait(), runtime::sleep_for(next_tick - now), control_->stop.wait(),
                                 runtime_.shutdown_signal().wait());
    }
    channel_->close();
    output::debug_log("FORWARDER", "shutdown complete: {} total batches sent", batches_sent_);
  }

  // True when the message ends the task.
  Task<bool> handle(ForwarderMessage message) {
    if (auto* metric = std::get_if<TelemetryMetric>(&message)) {
      metrics_.push_back(std::move(*metric));
      // Each buffer is counted by itself, but a send takes both. With 499 metrics and 499 events
      // nothing goes out yet; one more event makes 500 and sends all 999 records in one batch.
      if (metrics_.size() >= forwarder_buffer_limit) co_await send_batch();
    } else if (auto* event = std::get_if<TelemetryEvent>(&message)) {
      events_.push_back(std::move(*event));
      if (events_.size() >= forwarder_buffer_limit) co_await send_batch();
    } else if (std::holds_alternative<ForwarderFlush>(message)) {
      co_await send_batch();
    } else {
      output::debug_log("FORWARDER", "shutdown requested, sending final batch...");
      co_await send_batch();
      co_return true;
    }
    co_return false;
  }

  Task<void> send_batch() {
    if (metrics_.empty() && events_.empty()) {
      ++batches_sent_;
      co_return;
    }
    output::debug_log("TELEMETRY", "sending batch: {} metrics, {} events to {}", metrics_.size(), events_.size(),
                      config_.endpoint);
    std::vector<TelemetryMetric> metrics;
    std::vector<TelemetryEvent> events;
    // Both buffers are emptied before the upload is awaited, so the batch is fixed from here on.
    // The swap gives the reserved storage away with the records, hence the new reserve calls.
    metrics.swap(metrics_);
    events.swap(events_);
    metrics_.reserve(forwarder_buffer_limit);
    events_.reserve(forwarder_buffer_limit);
    const std::string body = forwarder_batch_body(metrics, events, config_);
    std::optional<ForwarderPost> answer;
    std::string failure;
    try {
      // The poster blocks for the length of the request, so it runs through run_blocking and not
      // on the coroutine's own thread. The lambda borrows body from this coroutine's frame, which
      // stays suspended until the call is done.
      answer = co_await runtime_.run_blocking([&] { return poster_(config_.endpoint, config_.token, body); });
    } catch (const std::exception& error) {
      // Keeps a failed upload from ending the task: the text is logged below and serve() goes on.
      // Something thrown that is not a std::exception passes through to run() and does end it.
      failure = error.what();
    }
    if (!answer) {
      output::debug_logger::log_error("TELEMETRY", "failed to send batch: " + failure);
      co_return;
    }
    if (answer->status >= 200 && answer->status <= 299) {
      output::debug_log("TELEMETRY", "batch sent successfully: {} metrics, {} events", metrics.size(), events.size());
      ++batches_sent_;
      co_return;
    }
    output::debug_logger::log_error(
        "TELEMETRY", fmt::format("API returned status {}: Some({})", services::status_text(answer->status),
                                 text::debug_quoted(answer->body)));
  }

  // A plain reference: the runtime has to outlive the task.
  runtime::Runtime& runtime_;
  ForwarderConfig config_;
  std::shared_ptr<ForwarderSender::Channel> channel_;
  std::shared_ptr<SpanForwarder::Control> control_;
  ForwarderPoster poster_;
  ForwarderTiming timing_;
  std::vector<TelemetryMetric> metrics_;
  std::vector<TelemetryEvent> events_;
  std::size_t batches_sent_ = 0;
};

}  // namespace

std::unique_ptr<SpanForwarder> SpanForwarder::create(runtime::Runtime& runtime, ForwarderConfig config,
                                                     ForwarderPoster poster, ForwarderTiming timing) {
  // Logs whether a token is present, not the token itself.
  output::debug_log("TELEMETRY", "creating forwarder: endpoint={} token={}",
                    config.endpoint.empty() ? std::string("empty") : config.endpoint,
                    config.token.empty() ? "empty" : "present");
  if (config.endpoint.empty() || config.token.empty()) {
    output::debug_log("FORWARDER", "NOT created: missing endpoint or token");
    return nullptr;
  }
  if (!forwarder_endpoint_allowed(config.endpoint)) {
    output::debug_logger::log_error("FORWARDER", "NOT created: endpoint must use HTTPS (got: " + config.endpoint + ")");
    std::cerr << "[otel-forwarder] Refusing to forward telemetry: endpoint must use HTTPS (got: " << config.endpoint
              << ")" << std::endl;
    return nullptr;
  }
  output::debug_log("FORWARDER", "endpoint security check passed: {}", config.endpoint);
  auto channel = std::make_shared<ForwarderSender::Channel>(runtime);
  auto control = std::make_shared<Control>();
  output::debug_log("FORWARDER", "starting background task...");
  // request_timeout takes effect here alone; a poster passed in by the caller has to limit its own
  // requests.
  if (!poster) poster = transport_poster(timing.request_timeout);
  auto task = std::make_shared<ForwarderTask>(runtime, std::move(config), channel, control, std::move(poster), timing);
  // The lambda's capture owns the task object; run() itself works through a plain this pointer and
  // would not keep it alive.
  runtime.spawn([task]() -> Task<void> { co_await task->run(); });
  output::debug_log("FORWARDER", "created successfully");
  // Uses new because the constructor is private and make_unique could not reach it.
  return std::unique_ptr<SpanForwarder>(new SpanForwarder(ForwarderSender(channel), std::move(control)));
}

SpanForwarder::SpanForwarder(ForwarderSender sender, std::shared_ptr<Control> control)
    : sender_(std::move(sender)), control_(std::move(control)) {}

SpanForwarder::~SpanForwarder() {
  // The task holds its own reference to the control, so the signal can still be seen after the
  // handle is gone. After shutdown_and_wait this triggers stop a second time.
  control_->stop.trigger();
}

// Blocks the calling thread. False means the timeout ran out first, for example during an upload
// that may take 30 s; the task is not cancelled and carries on with its shutdown.
bool SpanForwarder::shutdown_and_wait(std::chrono::milliseconds timeout) {
  control_->stop.trigger();
  return control_->ended.wait_blocking_for(timeout);
}

}  // namespace vantrel::session
