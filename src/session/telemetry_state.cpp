/*
 * Keeps a session's running token, cost and context figures and reads the numbers of OTLP JSON
 * that feed them. Per-model usage is the source for the totals: recompute_totals() rebuilds them
 * from it, and reset_on_session_change() clears both when another session takes over. The context
 * fill goes through apply_context_fill(), which filters out sudden drops. The readers at the end
 * accept loosely typed JSON and answer with nullopt or 0 instead of throwing. Nothing here takes a
 * lock, so callers that share a state between threads must guard it.
 */
#include "session/telemetry_state.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstdlib>
#include <limits>

#include "output/debug_log.hpp"
#include "types/api/otlp_spans.hpp"

namespace vantrel::session {

namespace {

// Fills below this are replaced by whatever comes next; the drop guard in apply_context_fill
// starts here.
constexpr std::uint64_t fill_guard_floor = 10'000;

// Absent values become null, so the key stays in the output instead of disappearing.
nlohmann::json optional_json(const auto& value) {
  if (!value) return nullptr;
  return nlohmann::json(*value);
}

// A decimal count within the signed 64-bit range ("+" allowed).
std::optional<std::int64_t> signed_from_decimal(std::string_view text) {
  std::optional<std::uint64_t> value = types::api::parse_otlp_unsigned(text);
  // Refuses counts above 9,223,372,036,854,775,807, so the cast below cannot turn one negative.
  if (!value || *value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  return static_cast<std::int64_t>(*value);
}

// Accepts a number only if it fills the whole text: "12.5" gives 12.5, while "12abc", " 5" and ""
// give 0. from_chars knows no leading plus, so one is removed first; the second sign test keeps
// "+-5" from being read as -5.
double float_from_decimal(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('+') || text.starts_with('-')) return 0;
  }
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || end != text.data() + text.size()) return 0;
  // Beyond the range of a double: strtod gives the signed infinity, or 0 for an underflow.
  if (error == std::errc::result_out_of_range) return std::strtod(std::string(text).c_str(), nullptr);
  if (error != std::errc{}) return 0;
  return value;
}

}  // namespace

// Metrics rank above spans and spans above logs. A session change clears both flags, so the answer
// falls back to "logs".
std::string_view TelemetryState::token_source() const {
  if (metrics_authoritative) return "metrics";
  if (span_tokens_seen) return "spans";
  return "logs";
}

// A window stated for the gauge's model wins; the one reported without a model name is the
// fallback, and may be absent too.
std::optional<std::uint64_t> TelemetryState::stated_context_window() const {
  if (const std::optional<std::string>& name = gauge_model()) {
    if (auto found = context_windows.find(*name); found != context_windows.end()) return found->second;
  }
  return context_window;
}

void TelemetryState::note_context_window(const std::optional<std::string>& model_name, std::uint64_t tokens) {
  // Zero counts as no statement and leaves a known window in place.
  if (tokens == 0) return;
  // A name no model has (the receiver keeps none longer in its usage either) is not kept.
  if (model_name && model_name->size() > model_name_limit) return;
  if (!model_name) {
    context_window = tokens;
    return;
  }
  if (auto found = context_windows.find(*model_name); found != context_windows.end()) {
    found->second = tokens;
  } else if (context_windows.size() < context_window_models) {
    context_windows.emplace(*model_name, tokens);
  }
}

// Clears what was accumulated for the old session but leaves model, long_context_model and the
// noted context windows as they are.
void TelemetryState::reset_on_session_change(const std::string& new_agent_session_id) {
  output::debug_log("SESSION_RESET", "session changed: {} -> {} — resetting accumulators",
                    agent_session_id.value_or("none"), new_agent_session_id);
  agent_session_id = new_agent_session_id;
  cost_usd.reset();
  input_tokens = output_tokens = total_tokens = cache_read_tokens = cache_creation_tokens = 0;
  model_usage.clear();
  active_time_seconds = 0;
  lines_added = lines_removed = commits = pull_requests = sessions = 0;
  // Zeroing the fill also lifts the drop guard. If 150,000 stayed here, a new session's first fill
  // of 8,000 would be below the threshold of 135,000 and be refused.
  ctx_used = high_water = 0;
  metrics_authoritative = false;
  span_tokens_seen = false;
}

// Sums from zero and overwrites the totals, so calling it again does not count usage twice. Models
// with 100 in, 20 out, $0.50 and 50 in, 10 out, $0.20 give a total of 180 tokens and $0.70; cache
// tokens are kept out of total_tokens.
void TelemetryState::recompute_totals() {
  std::uint64_t input = 0, output = 0, cache_read = 0, cache_creation = 0;
  double cost = 0;
  const std::string* most_expensive = nullptr;
  double highest_cost = 0;
  for (const auto& [name, usage] : model_usage) {
    input += usage.input_tokens;
    output += usage.output_tokens;
    cache_read += usage.cache_read_tokens;
    cache_creation += usage.cache_creation_tokens;
    const double entry_cost = usage.cost_usd.value_or(0);
    cost += entry_cost;
    // Only ever set here; it stays true after the model's usage is cleared.
    if (name.find("[1m]") != std::string::npos) long_context_model = true;
    // The first entry is taken even at cost 0, so a name is found whenever there is usage. The
    // strict comparison lets the earlier entry win a tie.
    if (!most_expensive || entry_cost > highest_cost) {
      most_expensive = &name;
      highest_cost = entry_cost;
    }
  }
  input_tokens = input;
  output_tokens = output;
  cache_read_tokens = cache_read;
  cache_creation_tokens = cache_creation;
  total_tokens = input + output;
  // A sum of 0 is stored as absent, so an unknown cost does not look like a reported one.
  cost_usd = cost > 0 ? std::optional<double>(cost) : std::nullopt;
  // Fills a gap only; a model that is already set is not replaced by the costliest one.
  if (!model && most_expensive) model = *most_expensive;
}

void TelemetryState::log_state(std::string_view label) const {
  if (!output::is_debug_enabled()) return;
  output::debug_log("TELEMETRY_STATE",
                    "{}: source={} in={} out={} cache_r={} cache_w={} total={} ctx_used={} cost=${:.4f} model={}",
                    label, token_source(), input_tokens, output_tokens, cache_read_tokens, cache_creation_tokens,
                    total_tokens, ctx_used, cost_usd.value_or(0), model.value_or("unknown"));
  // The breakdown starts at two models; with one it would repeat the line above.
  if (model_usage.size() < 2) return;
  for (const auto& [name, usage] : model_usage) {
    output::debug_log("TELEMETRY_STATE", "  model={}: in={} out={} cache_r={} cache_w={} cost=${:.4f}", name,
                      usage.input_tokens, usage.output_tokens, usage.cache_read_tokens, usage.cache_creation_tokens,
                      usage.cost_usd.value_or(0));
  }
}

std::uint64_t context_fill_threshold(std::uint64_t ctx_used) {
  // ctx_used * 9 / 10 without overflow for any 64-bit fill.
  return ctx_used / 10 * 9 + ctx_used % 10 * 9 / 10;
}

// Takes the new fill unless it drops by more than a tenth from a fill at or above the floor. At
// 100,000 the threshold is 90,000: 90,000 is accepted, 89,999 returns false and changes nothing.
// At 9,999 even 0 is accepted. high_water follows rises and ignores drops.
bool apply_context_fill(TelemetryState& state, std::uint64_t candidate) {
  if (state.ctx_used >= fill_guard_floor && candidate < context_fill_threshold(state.ctx_used)) return false;
  state.ctx_used = candidate;
  if (candidate > state.high_water) state.high_water = candidate;
  return true;
}

nlohmann::json telemetry_state_json(const TelemetryState& state) {
  nlohmann::json usage = nlohmann::json::object();
  for (const auto& [name, entry] : state.model_usage) {
    // A model without a cost is written as 0 here, while the session's cost_usd below becomes null
    // when absent.
    usage[name] = {{"input_tokens", entry.input_tokens},
                   {"output_tokens", entry.output_tokens},
                   {"cache_read_tokens", entry.cache_read_tokens},
                   {"cache_creation_tokens", entry.cache_creation_tokens},
                   {"cost_usd", entry.cost_usd.value_or(0)}};
  }
  return {
      {"current_session_id", optional_json(state.agent_session_id)},
      {"model", optional_json(state.model)},
      {"main_model", optional_json(state.main_model)},
      {"last_span", optional_json(state.last_span)},
      {"last_event", optional_json(state.last_event)},
      {"last_duration_ms", optional_json(state.last_duration_ms)},
      {"cost_usd", optional_json(state.cost_usd)},
      {"model_usage", std::move(usage)},
      {"input_tokens", state.input_tokens},
      {"output_tokens", state.output_tokens},
      {"total_tokens", state.total_tokens},
      {"cache_read_tokens", state.cache_read_tokens},
      {"cache_creation_tokens", state.cache_creation_tokens},
      {"active_time_seconds", state.active_time_seconds},
      {"lines_added", state.lines_added},
      {"lines_removed", state.lines_removed},
      {"commits", state.commits},
      {"pull_requests", state.pull_requests},
      {"sessions", state.sessions},
      {"ctx_used", state.ctx_used},
      {"high_water", state.high_water},
      {"metrics_authoritative", state.metrics_authoritative},
      {"span_tokens_seen", state.span_tokens_seen},
      {"long_context_model", state.long_context_model},
  };
}

// Reads {"intValue": "42"}, {"intValue": 42} and {"stringValue": "42"} alike as 42. An intValue
// that is present decides the result: if it is unusable, such as 1.5, stringValue is not tried.
std::optional<std::int64_t> attribute_int_value(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  if (auto member = value.find("intValue"); member != value.end()) {
    // is_number_integer() is also true for unsigned numbers, so these are excluded here and get
    // their range check below.
    if (member->is_number_integer() && !member->is_number_unsigned()) return member->get<std::int64_t>();
    if (member->is_number_unsigned()) {
      const std::uint64_t number = member->get<std::uint64_t>();
      if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
      return static_cast<std::int64_t>(number);
    }
    if (member->is_string()) return signed_from_decimal(member->get_ref<const std::string&>());
    return std::nullopt;
  }
  if (auto member = value.find("stringValue"); member != value.end() && member->is_string()) {
    return signed_from_decimal(member->get_ref<const std::string&>());
  }
  return std::nullopt;
}

// A numeric asDouble wins; otherwise asInt is read as a number or as decimal text, so {"asInt":
// "1200"} gives 1200.0. Missing and unreadable values give 0, which the caller cannot tell from a
// real zero.
double data_point_value(const nlohmann::json& point) {
  if (!point.is_object()) return 0;
  if (auto member = point.find("asDouble"); member != point.end() && member->is_number()) return member->get<double>();
  auto member = point.find("asInt");
  if (member == point.end()) return 0;
  if (member->is_number_unsigned()) {
    const std::uint64_t number = member->get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return 0;
    return static_cast<double>(number);
  }
  if (member->is_number_integer()) return static_cast<double>(member->get<std::int64_t>());
  if (member->is_string()) return float_from_decimal(member->get_ref<const std::string&>());
  return 0;
}

// Gives the first attribute that has this key and a string value. An entry with the right key but
// another kind of value is passed over, so a later duplicate can still match. The text is returned
// as a copy and does not depend on the point.
std::optional<std::string> data_point_string_attribute(const nlohmann::json& point, std::string_view key) {
  if (!point.is_object()) return std::nullopt;
  auto attributes = point.find("attributes");
  if (attributes == point.end() || !attributes->is_array()) return std::nullopt;
  for (const nlohmann::json& attribute : *attributes) {
    if (!attribute.is_object()) continue;
    auto name = attribute.find("key");
    if (name == attribute.end() || !name->is_string() || name->get_ref<const std::string&>() != key) continue;
    auto value = attribute.find("value");
    if (value == attribute.end() || !value->is_object()) continue;
    auto text = value->find("stringValue");
    if (text != value->end() && text->is_string()) return text->get<std::string>();
  }
  return std::nullopt;
}

}  // namespace vantrel::session
