/*
 * Takes the OTLP exports posted to /v1/traces, /v1/metrics and /v1/logs, folds them into one
 * shared TelemetryState and passes events and metrics on to the receiver's forwarder. Tokens and
 * cost can come from spans, log records or metrics; the first cost or token metric sets
 * metrics_authoritative, after which spans add none, and log records add them only while
 * log_tokens_count() allows it. The context fill comes from spans and log records whatever that
 * switch says. Changes go through telemetry->write, one call per span, metric or record, so a
 * reader can see a body half applied. A body that cannot be parsed is still answered with 200.
 */
#include "session/otlp_receiver.hpp"

#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

#include "output/debug_log.hpp"
#include "runtime/http_server.hpp"
#include "types/api/otlp_spans.hpp"

namespace vantrel::session {

namespace {

using runtime::HttpRequest;
using runtime::HttpResponse;
using runtime::Task;
using types::api::Span;

// Prices of a span's tokens in USD per million, whatever the model: input, output, cache read,
// cache creation.
constexpr double span_input_price = 3.0;
constexpr double span_output_price = 15.0;
constexpr double span_cache_read_price = 0.3;
constexpr double span_cache_creation_price = 3.75;

// A sum that stops at the largest value instead of wrapping. The test subtracts from the maximum,
// so it cannot overflow itself: with total at max - 1 and more at 5, max - 5 is below total and
// the result is max.
std::uint64_t add_count(std::uint64_t total, std::uint64_t more) {
  return total > std::numeric_limits<std::uint64_t>::max() - more ? std::numeric_limits<std::uint64_t>::max()
                                                                  : total + more;
}

// The mark may stand anywhere in the name, and case matters: "[1M]" does not match.
bool is_long_context(std::string_view model) {
  return model.find("[1m]") != std::string_view::npos;
}

// Returns a reference into the object, or to one shared null when the object is no object or lacks
// the key. Lookups can therefore be chained without checks, as in member(member(record, "body"),
// "stringValue"). The reference is good only as long as the object passed in, so never pass a
// temporary.
const nlohmann::json& member(const nlohmann::json& object, std::string_view key) {
  static const nlohmann::json none;
  if (!object.is_object()) return none;
  auto found = object.find(key);
  return found == object.end() ? none : *found;
}

// The agent's own loop: interactive ("repl_main_thread…"), headless ("sdk"), or as its metrics
// name it ("main"); its title, compaction and subagent requests name others.
bool is_main_query_source(std::string_view source) {
  return source == "sdk" || source == "main" || source.starts_with("repl_main_thread");
}

// An absent key and a value of another type both give nullopt; a number is not turned into text.
// The type is checked first because get<std::string>() throws on anything but a string.
std::optional<std::string> string_member(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json& value = member(object, key);
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

// Visits the elements of `array_key` in every element of a list of objects.
template <typename Visit>
void for_each_in(const nlohmann::json& list, std::string_view array_key, Visit&& visit) {
  // Wrong shapes are passed over without an error, so one broken element does not cost its
  // siblings.
  if (!list.is_array()) return;
  for (const nlohmann::json& element : list) {
    const nlohmann::json& inner = member(element, array_key);
    if (!inner.is_array()) continue;
    for (const nlohmann::json& item : inner) visit(item);
  }
}

// Every metric (or log record) of a body, in document order.
template <typename Visit>
void for_each_leaf(const nlohmann::json& body, std::string_view outer, std::string_view middle, std::string_view inner,
                   Visit&& visit) {
  // for_each_in opens the two outer levels (say resourceMetrics, then scopeMetrics), and this
  // lambda opens the leaf array of each scope.
  for_each_in(member(body, outer), middle, [&](const nlohmann::json& scope) {
    const nlohmann::json& leaves = member(scope, inner);
    if (!leaves.is_array()) return;
    for (const nlohmann::json& leaf : leaves) visit(leaf);
  });
}

// The false turns the parser's exceptions off; a syntax error then shows as a discarded value. A
// body of plain null is valid JSON and comes back as a value, not as nullopt.
std::optional<nlohmann::json> parse_json(std::string_view body) {
  nlohmann::json value = nlohmann::json::parse(body, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// A point's value as a count: fractions dropped, negative and NaN give 0, beyond the range the
// largest count.
std::uint64_t count_of(double value) {
  // The negated test is what catches NaN, for which every ordered comparison is false; "value <=
  // 0" would let it through to the cast.
  if (!(value > 0)) return 0;
  // The bound is 2^64, which a double holds exactly, while the largest uint64_t is one less and
  // has no exact double. Casting a value at or above it would be undefined. Below it the cast
  // drops the fraction: 2.9 gives 2.
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

// ---- traces ----

void process_span_with_forwarding(ReceiverState& receiver, const Span& span) {
  // Called after process_span has applied the same span, so the gauges below already include it.
  const auto now = std::chrono::system_clock::now();
  // Stands in for a span without attributes; being an lvalue of the same type, it lets the
  // conditional below yield a reference instead of copying the vector.
  static const std::vector<types::api::Attribute> no_attributes;
  nlohmann::json attributes = types::api::forwarded_attributes(span.attributes ? *span.attributes : no_attributes);
  if (span.name) {
    forward_event(receiver.forwarder, TelemetryEvent{.name = *span.name,
                                                     .severity = "INFO",
                                                     .body = "Span: " + *span.name,
                                                     .timestamp = now,
                                                     .attributes = std::move(attributes)});
  }
  // The state is not read at all when nobody would receive the gauges.
  if (!receiver.forwarder) return;
  // The gauges carry the session's running totals, not this span's share: while spans are counted,
  // spans of 100 and then 50 tokens send 100 and then 150. A total of 0 is not sent.
  receiver.telemetry->read([&](const TelemetryState& state) {
    if (state.total_tokens != 0) {
      forward_metric(receiver.forwarder, TelemetryMetric{.name = "llm.tokens.total",
                                                         .type = "gauge",
                                                         .value = state.total_tokens,
                                                         .unit = "tokens",
                                                         .timestamp = now});
    }
    // A cost of 0 is sent, an unset one is not. JSON has no infinity or NaN, so such a cost goes
    // out as null.
    if (state.cost_usd) {
      forward_metric(
          receiver.forwarder,
          TelemetryMetric{.name = "llm.cost.usd",
                          .type = "gauge",
                          .value = std::isfinite(*state.cost_usd) ? nlohmann::json(*state.cost_usd) : nullptr,
                          .unit = "usd",
                          .timestamp = now});
    }
  });
}

// ---- metrics ----

enum class Temporality { delta, cumulative };

// A field takes a point's value: added with delta temporality, replaced otherwise.
void take(std::uint64_t& field, std::uint64_t value, Temporality temporality) {
  // With the field at 10 and a value of 5, delta gives 15 and cumulative gives 5. Only the delta
  // sum can overflow, and add_count caps it.
  field = temporality == Temporality::delta ? add_count(field, value) : value;
}

void take(double& field, double value, Temporality temporality) {
  field = temporality == Temporality::delta ? field + value : value;
}

// An unset field counts as 0 for the first delta, and is set from then on even when the value was
// 0.
void take(std::optional<double>& field, double value, Temporality temporality) {
  field = temporality == Temporality::delta ? field.value_or(0) + value : value;
}

void forward_metrics(ReceiverState& receiver, const nlohmann::json& body) {
  if (!receiver.forwarder) return;
  // One time for the whole body: the metrics of one export carry the same timestamp.
  const auto now = std::chrono::system_clock::now();
  for_each_leaf(body, "resourceMetrics", "scopeMetrics", "metrics", [&](const nlohmann::json& metric) {
    std::string name = string_member(metric, "name").value_or("unknown");
    std::optional<std::string> unit = string_member(metric, "unit");
    const bool is_gauge = metric.is_object() && metric.contains("gauge");
    const nlohmann::json& points = member(metric, is_gauge ? "gauge" : "sum");
    const nlohmann::json& data_points = member(points, "dataPoints");
    // A metric that has neither a gauge nor a sum, such as a histogram, ends up here with no
    // points and is left out.
    if (!data_points.is_array() || data_points.empty()) return;
    const nlohmann::json& first = data_points.front();
    // asDouble wins over asInt, and a point with neither is sent as 0. The value keeps the JSON
    // type it arrived in.
    nlohmann::json value = 0;
    if (first.is_object() && first.contains("asDouble")) {
      value = first["asDouble"];
    } else if (first.is_object() && first.contains("asInt")) {
      value = first["asInt"];
    }
    forward_metric(receiver.forwarder, TelemetryMetric{.name = std::move(name),
                                                       .type = is_gauge ? "gauge" : "counter",
                                                       .value = std::move(value),
                                                       .unit = std::move(unit),
                                                       .timestamp = now});
  });
}

// ---- log records ----

std::optional<double> cost_value(const nlohmann::json& value) {
  // A number in doubleValue wins; otherwise a stringValue such as "0.0123" is parsed.
  const nlohmann::json& number = member(value, "doubleValue");
  if (number.is_number()) return number.get<double>();
  const nlohmann::json& text = member(value, "stringValue");
  if (!text.is_string()) return std::nullopt;
  const std::string& digits = text.get_ref<const std::string&>();
  // The JSON parser must consume the whole text, so "0.01 USD" is refused rather than read as
  // 0.01.
  nlohmann::json parsed = nlohmann::json::parse(digits, nullptr, false);
  // A decimal number only (no "NaN" or "inf"): what a cost counter can add.
  if (parsed.is_discarded() || !parsed.is_number()) return std::nullopt;
  return parsed.get<double>();
}

// A token count of a log attribute: the integer, when it is one and not negative.
std::optional<std::uint64_t> log_count(const nlohmann::json& value) {
  std::optional<std::int64_t> number = attribute_int_value(value);
  // Negative numbers must go before the cast, which would turn -1 into the largest count.
  if (!number || *number < 0) return std::nullopt;
  return static_cast<std::uint64_t>(*number);
}

// The forwarded value of a log attribute, or none when it is left out.
std::optional<nlohmann::json> forwarded_log_value(const nlohmann::json& value) {
  // The first kind that fits wins, in the order text, integer, double, boolean. The two empty
  // results differ: nullopt drops the attribute, while the JSON null of a non-finite double keeps
  // its key in the event.
  if (const nlohmann::json& text = member(value, "stringValue"); text.is_string()) return text;
  if (std::optional<std::string> digits = types::api::otlp_int_text(value)) {
    return types::api::parse_otlp_signed_or_zero(*digits);
  }
  if (const nlohmann::json& number = member(value, "doubleValue"); number.is_number()) {
    if (number.is_number_float() && !std::isfinite(number.get<double>())) return nlohmann::json(nullptr);
    return number;
  }
  if (const nlohmann::json& flag = member(value, "boolValue"); flag.is_boolean()) return flag;
  return std::nullopt;
}

// The telemetry state keeps the first id it is given, while the receiver's own copy takes each
// later one. This opens its own telemetry->write, and log_record_event reaches it from outside any
// other.
void note_agent_session_id(ReceiverState& receiver, const std::string& id) {
  receiver.telemetry->write([&](TelemetryState& state) {
    if (!state.agent_session_id) state.agent_session_id = id;
  });
  receiver.set_agent_session_id(id);
  output::debug_log("TELEMETRY", "detected claude session.id: {}", id);
}

// Building the event is also where session.id is picked up, so this has an effect beyond its
// result and must run for each record even when there is no forwarder.
TelemetryEvent log_record_event(ReceiverState& receiver, const nlohmann::json& record,
                                std::chrono::system_clock::time_point now) {
  TelemetryEvent event{.name = "log",
                       .severity = string_member(record, "severityText").value_or("INFO"),
                       .body = string_member(member(record, "body"), "stringValue"),
                       .timestamp = now};
  const nlohmann::json& attributes = member(record, "attributes");
  // Without an attribute list the event keeps the name "log".
  if (!attributes.is_array()) return event;
  for (const nlohmann::json& attribute : attributes) {
    const std::string key = string_member(attribute, "key").value_or("");
    const nlohmann::json& value = member(attribute, "value");
    if (!value.is_object()) continue;
    // This key names the event and session.id goes to the receiver; the continue keeps both out of
    // the forwarded attributes, also when their value is not text.
    if (key == "event.name") {
      if (auto name = string_member(value, "stringValue")) event.name = std::move(*name);
      continue;
    }
    if (key == "session.id") {
      if (auto id = string_member(value, "stringValue")) note_agent_session_id(receiver, *id);
      continue;
    }
    if (std::optional<nlohmann::json> forwarded = forwarded_log_value(value)) {
      // When a key occurs twice, the last forwarded value stays.
      event.attributes[key] = std::move(*forwarded);
    }
  }
  return event;
}

// ---- routes ----

Task<HttpResponse> accept_body(std::shared_ptr<ReceiverState> receiver, const HttpRequest& request,
                               void (*handler)(ReceiverState&, std::string_view)) {
  // The receiver comes by value, so the coroutine's frame holds a share of it; the request is only
  // a reference and must outlive the task. Handlers report nothing back, hence the fixed 200.
  handler(*receiver, request.body);
  co_return HttpResponse{.status = 200};
}

}  // namespace

// The id has its own mutex, so reading or setting it does not go through the telemetry state.
void ReceiverState::set_agent_session_id(std::string id) {
  std::lock_guard lock(agent_session_id_mutex_);
  agent_session_id_ = std::move(id);
}

// Returns a copy made under the lock; a reference could change under the caller once the lock is
// gone.
std::optional<std::string> ReceiverState::agent_session_id() const {
  std::lock_guard lock(agent_session_id_mutex_);
  return agent_session_id_;
}

// Applies one span in two parts: the names, model and context fill, whatever the token source,
// then the token counts, which end once metrics are authoritative. It does no locking, so call it
// within telemetry->write as handle_traces_with_forwarding does.
void process_span(TelemetryState& state, const Span& span) {
  if (span.name) {
    state.last_span = *span.name;
    state.last_event = *span.name;
  }
  if (auto duration = types::api::span_duration_ms(span)) state.last_duration_ms = *duration;

  // Read before state.model is overwritten below; afterwards a switch of model could go unseen.
  const std::optional<std::string> previous_model = state.gauge_model();
  const std::optional<std::string> span_model = types::api::span_model(span);
  if (span_model) {
    state.model = *span_model;
    // Only set here, never cleared: a later model without the mark leaves it true.
    if (is_long_context(*span_model)) state.long_context_model = true;
  }
  const std::string span_name = span.name.value_or("unknown");
  const types::api::SpanTokens tokens = types::api::span_tokens(span);

  // A span of another model than the main agent's (or, while that is not known, than the one
  // before: a subagent's, or a switch) does not fill; the next span of the new model does.
  const bool model_switch = previous_model && span_model && *previous_model != *span_model;
  // When either model is unknown there is nothing to compare, and the span may fill.
  if (!model_switch && tokens.fill_input) {
    const std::uint64_t raw = *tokens.fill_input;
    // Cache creation is taken out of the raw input: 50000 with 8000 created gives 42000. When
    // creation is as large as the input or larger, the result is 0 instead of a wrapped huge
    // number.
    const std::uint64_t candidate = raw > tokens.fill_cache_creation ? raw - tokens.fill_cache_creation : 0;
    if (apply_context_fill(state, candidate)) {
      output::debug_log("CONTEXT_FILL", "span {} raw_input={} (cache_creation={}) → fill={} high_water={}", span_name,
                        raw, tokens.fill_cache_creation, candidate, state.high_water);
    }
  }

  // Metrics report the same usage, so adding the span's tokens too would count them twice. The
  // model, last event and fill above have been updated all the same.
  if (state.metrics_authoritative) {
    output::debug_log("TOKEN_SOURCE", "skipping span tokens (source: metrics) span={}", span_name);
    return;
  }
  state.input_tokens = add_count(state.input_tokens, tokens.input);
  state.output_tokens = add_count(state.output_tokens, tokens.output);
  state.cache_read_tokens = add_count(state.cache_read_tokens, tokens.cache_read);
  state.cache_creation_tokens = add_count(state.cache_creation_tokens, tokens.cache_creation);
  // A span without token figures leaves total and cost alone, so it cannot turn an unset cost into
  // 0.
  if (!tokens.has_contribution) return;
  state.span_tokens_seen = true;
  state.total_tokens = add_count(state.input_tokens, state.output_tokens);
  // Worked out anew from the session's totals, replacing the old cost rather than adding to it.
  // For example, 200000 input, 10000 output and 1000000 cache read tokens give 0.60 + 0.15 + 0.30
  // = 1.05 USD, while total_tokens is 210000, as it leaves the cache out.
  state.cost_usd = static_cast<double>(state.input_tokens) / 1'000'000.0 * span_input_price +
                   static_cast<double>(state.output_tokens) / 1'000'000.0 * span_output_price +
                   static_cast<double>(state.cache_read_tokens) / 1'000'000.0 * span_cache_read_price +
                   static_cast<double>(state.cache_creation_tokens) / 1'000'000.0 * span_cache_creation_price;
  state.log_state(fmt::format("span_tokens ({})", span_name));
}

void handle_traces_with_forwarding(ReceiverState& receiver, std::string_view body) {
  output::debug_log("TELEMETRY", "traces_received: {} bytes", body.size());
  // Whatever the reader rejects is taken for protobuf: it leaves a mark in last_event, and no span
  // is counted or forwarded.
  auto traces = types::api::read_otel_trace_data(body);
  if (!traces) {
    output::debug_log("TELEMETRY", "traces_binary: {} bytes (protobuf)", body.size());
    receiver.telemetry->write([](TelemetryState& state) { state.last_event = "trace (binary)"; });
    return;
  }
  types::api::for_each_span(*traces, [&](const Span& span) {
    if (span.name) output::debug_log("TELEMETRY", "span: {}", *span.name);
    // The write ends before the forwarding starts, which reads the state again through
    // telemetry->read.
    receiver.telemetry->write([&](TelemetryState& state) { process_span(state, span); });
    process_span_with_forwarding(receiver, span);
  });
}

// The result refers into state.model_usage, so use it within the same write. Known models are
// looked up first and keep their own entry even when the map is full.
ModelTokenUsage& model_usage_entry(TelemetryState& state, const std::string& model) {
  if (auto found = state.model_usage.find(model); found != state.model_usage.end()) return found->second;
  // Both limits must hold for a new entry. The shared entry below is not held to them, so the map
  // can grow to one more than kModelUsageLimit.
  if (state.model_usage.size() < kModelUsageLimit && model.size() <= kModelNameLimit) {
    return state.model_usage[model];
  }
  // The agent uses a handful of models; thousands of names (or one of kilobytes) come from a
  // broken or hostile exporter, and each entry would stay for the whole session and be walked at
  // every metric. They share one entry instead, announced once.
  auto [folded, created] = state.model_usage.try_emplace(std::string(kFoldedModels));
  if (created) {
    output::debug_log("TELEMETRY",
                      "model_usage: more than {} models or a name over {} bytes; counting the rest as \"{}\"",
                      kModelUsageLimit, kModelNameLimit, kFoldedModels);
  }
  return folded->second;
}

void process_metric(TelemetryState& state, const nlohmann::json& metric) {
  const std::string name = string_member(metric, "name").value_or("");
  const nlohmann::json& sum = member(metric, "sum");
  const nlohmann::json& temporality_value = member(sum, "aggregationTemporality");
  // Only the integer 1 means delta. A missing or different value counts as cumulative, and so does
  // a gauge, which has no sum to ask: its points replace the field.
  const Temporality temporality = temporality_value.is_number_integer() && temporality_value.get<std::int64_t>() == 1
                                      ? Temporality::delta
                                      : Temporality::cumulative;
  const std::string_view temporality_label = temporality == Temporality::delta ? "DELTA" : "CUMULATIVE";

  // Set before any check, so a metric of an unknown name or without points shows up here too.
  state.last_event = "metric: " + name;
  const bool has_sum = metric.is_object() && metric.contains("sum");
  const nlohmann::json& points = has_sum ? sum : member(metric, "gauge");
  const nlohmann::json& data_points = member(points, "dataPoints");
  if (!data_points.is_array()) return;

  // Points without a model share the entry "unknown". The reference return type matters: without
  // it the lambda would return a copy and the take calls would change nothing in the state.
  auto usage_of = [&](const nlohmann::json& point) -> ModelTokenUsage& {
    return model_usage_entry(state, data_point_string_attribute(point, "model").value_or("unknown"));
  };

  if (name == "claude_code.cost.usage") {
    // A cost metric alone is enough to end the counting of span tokens, even before any token
    // metric has come. Nothing in process_metric sets the flag back.
    if (!state.metrics_authoritative) {
      output::debug_log("TOKEN_SOURCE", "metrics now authoritative ({} cost counter received)", temporality_label);
      state.metrics_authoritative = true;
    }
    for (const nlohmann::json& point : data_points)
      take(usage_of(point).cost_usd, data_point_value(point), temporality);
    // The loop changes only the per-model entries, so the session's totals are brought in line
    // after it.
    state.recompute_totals();
    state.log_state("metric_cost");
  } else if (name == "claude_code.token.usage") {
    if (!state.metrics_authoritative) {
      output::debug_log("TOKEN_SOURCE", "metrics now authoritative ({} temporality), ignoring spans/logs for tokens",
                        temporality_label);
      state.metrics_authoritative = true;
    }
    for (const nlohmann::json& point : data_points) {
      const std::uint64_t n = count_of(data_point_value(point));
      const std::string type = data_point_string_attribute(point, "type").value_or("");
      // Fetched before the type is looked at, so a point of an unknown type still creates its
      // model's entry but adds no tokens.
      ModelTokenUsage& usage = usage_of(point);
      if (type == "input") {
        take(usage.input_tokens, n, temporality);
      } else if (type == "output") {
        take(usage.output_tokens, n, temporality);
      } else if (type == "cacheRead") {
        take(usage.cache_read_tokens, n, temporality);
      } else if (type == "cacheCreation") {
        take(usage.cache_creation_tokens, n, temporality);
      }
    }
    state.recompute_totals();
    state.log_state("metric_tokens");
  } else if (name == "claude_code.lines_of_code.count") {
    // Points that are neither "added" nor "removed" are ignored.
    for (const nlohmann::json& point : data_points) {
      const std::optional<std::string> type = data_point_string_attribute(point, "type");
      if (type == "added") take(state.lines_added, count_of(data_point_value(point)), temporality);
      if (type == "removed") take(state.lines_removed, count_of(data_point_value(point)), temporality);
    }
  } else if (name == "claude_code.commit.count") {
    for (const nlohmann::json& point : data_points) take(state.commits, count_of(data_point_value(point)), temporality);
  } else if (name == "claude_code.pull_request.count") {
    for (const nlohmann::json& point : data_points) {
      take(state.pull_requests, count_of(data_point_value(point)), temporality);
    }
  } else if (name == "claude_code.session.count") {
    for (const nlohmann::json& point : data_points)
      take(state.sessions, count_of(data_point_value(point)), temporality);
  } else if (name == "claude_code.active_time.total") {
    for (const nlohmann::json& point : data_points)
      take(state.active_time_seconds, data_point_value(point), temporality);
  }
}

void handle_metrics(ReceiverState& receiver, std::string_view body) {
  output::debug_log("TELEMETRY", "metrics_received: {} bytes", body.size());
  std::optional<nlohmann::json> document = parse_json(body);
  if (!document) return;
  for_each_leaf(*document, "resourceMetrics", "scopeMetrics", "metrics", [&](const nlohmann::json& metric) {
    if (!metric.is_object()) return;
    receiver.telemetry->write([&](TelemetryState& state) { process_metric(state, metric); });
  });
  // Works on the whole document again once the state is up to date, and also forwards metrics
  // whose names process_metric does not know.
  forward_metrics(receiver, *document);
}

// Attributes come in no set order, so one loop counts tokens as it meets them and merely collects
// what the main model and the context fill depend on. Those are settled after the loop, when
// model, query_source and agent_id have all been seen. Call it within telemetry->write.
void process_log_record(TelemetryState& state, const nlohmann::json& record) {
  if (!record.is_object()) return;
  // The body text is only a first choice for last_event; an event.name attribute replaces it
  // below.
  if (auto body = string_member(member(record, "body"), "stringValue")) state.last_event = std::move(*body);

  // Asked once, before the loop changes the state, so that a record is counted or skipped as a
  // whole.
  const bool tokens_count = state.log_tokens_count();
  // Copied now because the loop overwrites state.model with the record's own model.
  const std::optional<std::string> previous_model = state.model;
  std::optional<std::string> record_model;
  std::optional<std::string> query_source;
  bool subagent = false;
  std::optional<std::uint64_t> input, cache_read, cache_creation, context_window;
  bool added = false;
  bool skip_logged = false;
  // Several attributes of one record can ask for this line; the flag lets it through once.
  auto note_skipped = [&] {
    if (skip_logged) return;
    skip_logged = true;
    output::debug_log("TOKEN_SOURCE", "skipping log tokens (source: {})",
                      state.metrics_authoritative ? "metrics" : "spans");
  };

  const nlohmann::json& attributes = member(record, "attributes");
  if (attributes.is_array()) {
    for (const nlohmann::json& attribute : attributes) {
      const std::optional<std::string> key = string_member(attribute, "key");
      if (!key) continue;
      const nlohmann::json& value = member(attribute, "value");
      if (*key == "model") {
        if (auto model = string_member(value, "stringValue")) {
          if (is_long_context(*model)) state.long_context_model = true;
          // Follows any record, a subagent's too; the main agent's model is kept apart in
          // main_model. The move into record_model must come last, as it empties the string.
          state.model = *model;
          record_model = std::move(model);
        }
      } else if (*key == "query_source") {
        query_source = string_member(value, "stringValue");
      } else if (*key == "agent_id") {
        // The key's presence is enough; its value is not looked at.
        subagent = true;
      } else if (*key == "context_window_size") {
        context_window = log_count(value);
      } else if (*key == "event.name") {
        if (auto name = string_member(value, "stringValue")) state.last_event = std::move(*name);
      } else if (*key == "duration_ms") {
        if (auto duration = log_count(value)) state.last_duration_ms = *duration;
      } else if (*key == "input_tokens" || *key == "output_tokens") {
        if (!tokens_count) note_skipped();
        std::optional<std::uint64_t> count = log_count(value);
        if (!count) continue;
        const bool is_input = *key == "input_tokens";
        // Kept before the token check below, because the context fill needs the input even when
        // the record's tokens are not counted.
        if (is_input) input = count;
        if (!tokens_count) continue;
        std::uint64_t& field = is_input ? state.input_tokens : state.output_tokens;
        field = add_count(field, *count);
        state.total_tokens = add_count(state.input_tokens, state.output_tokens);
        added = true;
      } else if (*key == "cache_read_tokens" || *key == "cache_creation_tokens") {
        std::optional<std::uint64_t> count = log_count(value);
        if (!count) continue;
        const bool is_read = *key == "cache_read_tokens";
        (is_read ? cache_read : cache_creation) = count;
        if (!tokens_count) continue;
        std::uint64_t& field = is_read ? state.cache_read_tokens : state.cache_creation_tokens;
        field = add_count(field, *count);
        added = true;
      } else if (*key == "cost_usd") {
        if (!tokens_count) note_skipped();
        std::optional<double> cost = cost_value(value);
        if (!cost || !tokens_count) continue;
        // The record's own cost is added up here, whereas process_span derives the cost from token
        // totals. An unset cost starts at 0.
        state.cost_usd = state.cost_usd.value_or(0) + *cost;
        added = true;
      }
    }
  }

  // A request of the main agent's own loop names the main model (also when no hook does). The
  // main model, once known, is the primary one: the session-title request on a small model, or a
  // subagent's on another, neither fills the gauge nor becomes the gauge's model.
  if (record_model && record_model->size() <= TelemetryState::model_name_limit && !subagent && query_source &&
      is_main_query_source(*query_source)) {
    // An agent_id, a missing or other query_source, or a name over the limit leaves main_model as
    // it was.
    state.main_model = record_model;
  }
  // Taken after the update above, so a record that has just set main_model is its own primary and
  // may fill.
  const std::optional<std::string> primary_model = state.main_model ? state.main_model : previous_model;
  // The window of the record's model (a record that names none speaks of the gauge's model).
  if (context_window) state.note_context_window(record_model ? record_model : primary_model, *context_window);
  // Output tokens alone say nothing about the fill, so such a record skips this.
  if (input || cache_read || cache_creation) {
    // Cache creation is left out, as in process_span: input 2000, cache read 40000 and creation
    // 500 give 42000. Nothing is subtracted, since only input and cache read are added.
    const std::uint64_t candidate = add_count(input.value_or(0), cache_read.value_or(0));
    // Both names must be known and differ for a skip; otherwise apply_context_fill decides.
    if (primary_model && record_model && *primary_model != *record_model) {
      output::debug_log("CONTEXT_FILL", "skipped (non-primary model): model={} primary={} fill={}", *record_model,
                        *primary_model, candidate);
    } else if (apply_context_fill(state, candidate)) {
      output::debug_log("CONTEXT_FILL", "log: model={} input={} cache_read={} (cache_write={}) → fill={} high_water={}",
                        record_model.value_or("unknown"), input.value_or(0), cache_read.value_or(0),
                        cache_creation.value_or(0), candidate, state.high_water);
    } else {
      output::debug_log("CONTEXT_FILL", "skipped (subagent): model={} fill={} gauge={} threshold={}",
                        record_model.value_or("unknown"), candidate, state.ctx_used,
                        context_fill_threshold(state.ctx_used));
    }
  }
  if (added) state.log_state("log_tokens");
}

void handle_logs(ReceiverState& receiver, std::string_view body) {
  output::debug_log("TELEMETRY", "logs_received: {} bytes", body.size());
  std::optional<nlohmann::json> document = parse_json(body);
  if (!document) return;
  for_each_leaf(*document, "resourceLogs", "scopeLogs", "logRecords", [&](const nlohmann::json& record) {
    receiver.telemetry->write([&](TelemetryState& state) { process_log_record(state, record); });
  });
  // The second pass runs outside the first one's write callback, since log_record_event may open a
  // write of its own for a session.id. By then every record of the body is in the state.
  const auto now = std::chrono::system_clock::now();
  for_each_leaf(*document, "resourceLogs", "scopeLogs", "logRecords", [&](const nlohmann::json& record) {
    forward_event(receiver.forwarder, log_record_event(receiver, record, now));
  });
}

void mount_otlp_routes(runtime::HttpServer& server, std::shared_ptr<ReceiverState> receiver) {
  struct Route {
    std::string_view path;
    void (*handler)(ReceiverState&, std::string_view);
  };
  // Static, so the fallback lambda can use the table without a capture after this function has
  // returned.
  static constexpr Route routes[] = {
      {"/v1/traces", &handle_traces_with_forwarding},
      {"/v1/metrics", &handle_metrics},
      {"/v1/logs", &handle_logs},
  };
  for (const Route& route : routes) {
    // Each route holds a share of the receiver, which keeps it alive as long as the server keeps
    // its routes.
    server.route("POST", std::string(route.path),
                 [receiver, handler = route.handler](const HttpRequest& request) -> Task<HttpResponse> {
                   // The lambda is no coroutine itself: it hands the receiver to accept_body by
                   // value, so the running task does not depend on the lambda's captures.
                   return accept_body(receiver, request, handler);
                 });
  }
  // A known path that gets this far was asked with another method and is answered 405, with the
  // Allow header naming POST; other paths get 404. Paths must match exactly, so "/v1/traces/" is a
  // 404.
  server.fallback([](const HttpRequest& request) -> Task<HttpResponse> {
    for (const Route& route : routes) {
      if (request.path != route.path) continue;
      HttpResponse refusal{.status = 405};
      refusal.headers.set("Allow", "POST");
      co_return refusal;
    }
    co_return HttpResponse{.status = 404};
  });
}

}  // namespace vantrel::session
