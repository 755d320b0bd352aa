#pragma once
// The running telemetry account of one agent session, as the local OTLP receiver sees it: tokens
// and cost, usage per model, the context fill with its high-water mark, the agent's activity
// counters, the model in use and the agent's session id.
//
//   auto telemetry = std::make_shared<session::SharedTelemetry>();
//   telemetry->write([&](session::TelemetryState& state) { state.recompute_totals(); });
//   session::TelemetryState copy = telemetry->snapshot();
//
// The agent reports its tokens three ways at once (metrics, spans and log records). Two flags
// decide which source counts them, so the same tokens are never counted twice: metrics over spans
// over log records. Once a higher source has spoken the lower ones stop counting tokens until the
// next reset; every other field follows every source.
//
// The state is shared behind a reader-writer lock (SharedTelemetry): the receiver's handlers, the
// hook endpoint and the full-screen interface's thread use it. A writer holds the lock for one
// item (a span, a metric, a log record) and never across a suspension point. A C++ lock is never
// left poisoned by a failing holder, so there is no poisoned-lock path.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "types/api/model_token_usage.hpp"

namespace vantrel::session {

// Usage of one model; `cost_usd` absent counts as 0.
using ModelTokenUsage = types::api::ModelTokenUsage;

struct TelemetryState {
  std::optional<std::string> agent_session_id;  // the agent's session id
  std::optional<std::string> model;
  std::optional<std::string> last_span;
  // "trace (binary)", a span name, "metric: {name}", a log record's event name or body text.
  std::optional<std::string> last_event;
  std::optional<std::uint64_t> last_duration_ms;
  std::optional<double> cost_usd;
  // Filled only by metrics, in the map's (name) order.
  std::map<std::string, ModelTokenUsage> model_usage;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t total_tokens = 0;  // input + output; cache tokens are not part of it
  std::uint64_t cache_read_tokens = 0;
  std::uint64_t cache_creation_tokens = 0;
  double active_time_seconds = 0;
  std::uint64_t lines_added = 0;
  std::uint64_t lines_removed = 0;
  std::uint64_t commits = 0;
  std::uint64_t pull_requests = 0;
  std::uint64_t sessions = 0;
  std::uint64_t ctx_used = 0;
  std::uint64_t high_water = 0;
  // Context compactions the agent announced through its hooks; a session change keeps it.
  std::uint64_t compaction_count = 0;
  bool metrics_authoritative = false;
  bool span_tokens_seen = false;
  // A model whose name holds "[1m]" was seen (a 1,000,000-token window); survives resets.
  bool long_context_model = false;
  // The main agent's model, as its hook inputs name it (a subagent's inputs are not taken). The
  // records' model follows every request, the session-title request on a small model included;
  // the context gauge follows this one once it is known. Survives resets like the model.
  std::optional<std::string> main_model;
  // The context window in tokens each model has, as the agent itself states it (its hook inputs'
  // context_window.context_window_size with their model, its api_request records'
  // context_window_size with theirs); at most `context_window_models` models. Survives resets.
  std::map<std::string, std::uint64_t, std::less<>> context_windows;
  // A window stated with no model named, taken for the gauge's model.
  std::optional<std::uint64_t> context_window;

  static constexpr std::size_t context_window_models = 32;
  static constexpr std::size_t model_name_limit = 256;

  // The model of the context gauge: the main agent's, else the one of the last record.
  const std::optional<std::string>& gauge_model() const { return main_model ? main_model : model; }
  // The window the agent stated for the gauge's model; none when it has not said.
  std::optional<std::uint64_t> stated_context_window() const;
  // Notes a window the agent states (0 is ignored) for `model_name`, or with no model named.
  void note_context_window(const std::optional<std::string>& model_name, std::uint64_t tokens);

  // A new agent session: logs the change under SESSION_RESET, stores the id and clears every
  // accumulator and both source flags; keeps the model, the labels and long_context_model.
  void reset_on_session_change(const std::string& new_agent_session_id);

  // Rebuilds the four token totals, total_tokens and the cost from model_usage; sets
  // long_context_model for a "[1m]" name, and an absent model to the most expensive entry (the
  // first visited among equals). A cost sum of 0 leaves cost_usd absent.
  void recompute_totals();

  // Writes the state to the debug log under TELEMETRY_STATE (nothing while it is off), with one
  // more line per model when two or more are known.
  void log_state(std::string_view label) const;

  // Whether log records add tokens and cost: neither metrics nor spans have spoken.
  bool log_tokens_count() const { return !metrics_authoritative && !span_tokens_seen; }
  // "metrics", "spans" or "logs": the source that counts tokens now.
  std::string_view token_source() const;
};

// The context-fill guard shared by spans and log records: while ctx_used is at least 10,000, a
// candidate below nine tenths of it (ctx_used * 9 / 10, truncated) is taken for a subagent's
// smaller context and rejected. Otherwise ctx_used takes the candidate and high_water follows it
// upwards. True when accepted.
bool apply_context_fill(TelemetryState& state, std::uint64_t candidate);
// The threshold of the guard for a fill: ctx_used * 9 / 10 (saturating).
std::uint64_t context_fill_threshold(std::uint64_t ctx_used);

// The state as one JSON object (keys sorted; absent values as null; model_usage as an object of
// objects), for the test probe and diagnostics.
nlohmann::json telemetry_state_json(const TelemetryState& state);

// The state shared by the receiver, the hook endpoint and the interface.
class SharedTelemetry {
 public:
  // Runs `change` under the write lock.
  template <typename F>
  decltype(auto) write(F&& change) {
    std::unique_lock lock(mutex_);
    return std::forward<F>(change)(state_);
  }
  // Runs `look` under the read lock.
  template <typename F>
  decltype(auto) read(F&& look) const {
    std::shared_lock lock(mutex_);
    return std::forward<F>(look)(static_cast<const TelemetryState&>(state_));
  }
  TelemetryState snapshot() const {
    std::shared_lock lock(mutex_);
    return state_;
  }

 private:
  mutable std::shared_mutex mutex_;
  TelemetryState state_;
};

// Readers of OTLP/JSON values held as generic JSON (metric and log bodies).

// The integer of an attribute value object: "intValue" as a JSON integer within the signed
// 64-bit range or as a decimal string ("+" allowed, within the signed range); without
// "intValue", a decimal "stringValue". Anything else, also an "intValue" of another type (there
// is no falling back to "stringValue" then), gives none.
std::optional<std::int64_t> attribute_int_value(const nlohmann::json& value);

// The value of a metric data point: a numeric "asDouble"; else "asInt" as a JSON integer (0 for
// one beyond the signed 64-bit range) or a decimal floating-point string (0 when it does not
// read); 0 otherwise.
double data_point_value(const nlohmann::json& point);

// The "stringValue" of the first attribute of a data point with this key that has one.
std::optional<std::string> data_point_string_attribute(const nlohmann::json& point, std::string_view key);

}  // namespace vantrel::session
