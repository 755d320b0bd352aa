/*
 * Reduces one parsed span to the figures and attributes the receiver needs. Numbers arrive as
 * decimal text and pass through one of two parsers: the unsigned one reports unreadable text as
 * none, so times and token counts can be skipped, while the signed one gives 0, so a forwarded key
 * keeps a value. Token counting first sorts each attribute key into a counter, then corrects the
 * input total once the whole list has been seen. The functions keep no state between calls.
 */
#include "types/api/otlp_spans.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace vantrel::types::api {

namespace {

// Gives a reference in either case, so nothing is copied. The empty list is static because the
// reference must outlive the call; otherwise the result lives only as long as the span.
const std::vector<Attribute>& attributes_of(const Span& span) {
  static const std::vector<Attribute> none;
  return span.attributes ? *span.attributes : none;
}

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The `included_` counters mark one naming scheme, in which the input count already contains the
// cache counts. They stay apart from the plain ones so that `span_tokens` knows what to subtract.
enum class Counter {
  input,
  included_input,
  output,
  cache_read,
  cache_creation,
  included_cache_read,
  included_cache_creation,
  none
};

// Keys match exactly, and a single character decides the counter: "cache_read.input_tokens" is
// part of the reported input, "cache_read_input_tokens" is not.
Counter counter_for(std::string_view key) {
  struct Entry {
    std::string_view key;
    Counter counter;
  };
  static constexpr std::array<Entry, 8> table{{
      {"gen_ai.usage.input_tokens", Counter::included_input},
      {"llm.usage.prompt_tokens", Counter::input},
      {"gen_ai.usage.output_tokens", Counter::output},
      {"llm.usage.completion_tokens", Counter::output},
      {"gen_ai.usage.cache_read_input_tokens", Counter::cache_read},
      {"gen_ai.usage.cache_creation_input_tokens", Counter::cache_creation},
      {"gen_ai.usage.cache_read.input_tokens", Counter::included_cache_read},
      {"gen_ai.usage.cache_write.input_tokens", Counter::included_cache_creation},
  }};
  for (const Entry& entry : table) {
    if (entry.key == key) return entry.counter;
  }
  return Counter::none;
}

// Compares before adding, since an unsigned sum would wrap round to a small number; a total that
// would overflow stays at the maximum.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::optional<std::uint64_t> unsigned_int_value(const Attribute& attribute) {
  if (!attribute.value || !attribute.value->int_value) return std::nullopt;
  return parse_otlp_unsigned(*attribute.value->int_value);
}

}  // namespace

std::optional<std::uint64_t> parse_otlp_unsigned(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // Also refuses a second sign, as in "++5", and empty text left after the sign is removed.
  if (!all_digits(text)) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::int64_t parse_otlp_signed_or_zero(std::string_view text) {
  bool negative = text.starts_with('-');
  if (negative || text.starts_with('+')) text.remove_prefix(1);
  if (!all_digits(text)) return 0;
  // The magnitude may be one more than the largest positive value when negative.
  std::uint64_t magnitude = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (error != std::errc{} || end != text.data() + text.size()) return 0;
  constexpr std::uint64_t max_positive = std::numeric_limits<std::int64_t>::max();
  if (!negative) return magnitude <= max_positive ? static_cast<std::int64_t>(magnitude) : 0;
  if (magnitude > max_positive + 1) return 0;
  // The minimum is returned directly because its magnitude, 9223372036854775808, has no positive
  // signed counterpart to negate.
  return magnitude == max_positive + 1 ? std::numeric_limits<std::int64_t>::min()
                                       : -static_cast<std::int64_t>(magnitude);
}

std::optional<std::uint64_t> span_duration_ms(const Span& span) {
  if (!span.start_time_unix_nano || !span.end_time_unix_nano) return std::nullopt;
  auto start = parse_otlp_unsigned(*span.start_time_unix_nano);
  auto end = parse_otlp_unsigned(*span.end_time_unix_nano);
  if (!start || !end) return std::nullopt;
  // The comparison keeps the unsigned subtraction from wrapping when the end comes first. The
  // division below drops the remainder, so 1,999,999 ns gives 1 ms.
  std::uint64_t nanoseconds = *end > *start ? *end - *start : 0;
  return nanoseconds / 1'000'000;
}

std::optional<std::string> span_model(const Span& span) {
  std::optional<std::string> model;
  for (const Attribute& attribute : attributes_of(span)) {
    if (attribute.key != "llm.model" && attribute.key != "gen_ai.response.model") continue;
    // A later model attribute without a string value leaves the earlier model in place.
    if (attribute.value && attribute.value->string_value) model = *attribute.value->string_value;
  }
  return model;
}

// Attributes may come in any order, so the included input and its cache counts are gathered
// separately and settled after the loop. With "gen_ai.usage.input_tokens" 200,
// "gen_ai.usage.cache_read.input_tokens" 150 and "llm.usage.prompt_tokens" 30, the included input
// leaves 50 and `input` ends at 80.
SpanTokens span_tokens(const Span& span) {
  SpanTokens tokens;
  std::uint64_t included_input = 0;  // "gen_ai.usage.input_tokens", cache counts included
  std::uint64_t included_cache = 0;  // the dotted cache counts that input includes
  bool has_included_input = false;
  for (const Attribute& attribute : attributes_of(span)) {
    Counter counter = counter_for(attribute.key);
    if (counter == Counter::none) continue;
    auto count = unsigned_int_value(attribute);
    if (!count) continue;
    switch (counter) {
      case Counter::included_input:
        included_input = saturating_add(included_input, *count);
        has_included_input = true;
        // Assigned, not added: the fill takes the last count as sent, with its cache tokens still
        // in it.
        tokens.fill_input = *count;
        break;
      case Counter::input:
        tokens.input = saturating_add(tokens.input, *count);
        tokens.has_contribution = true;
        tokens.fill_input = *count;
        break;
      case Counter::output:
        tokens.output = saturating_add(tokens.output, *count);
        tokens.has_contribution = true;
        break;
      case Counter::included_cache_read:
        included_cache = saturating_add(included_cache, *count);
        // The dotted count is noted for the subtraction and then counted as cache like the plain
        // one.
        [[fallthrough]];
      case Counter::cache_read:
        tokens.cache_read = saturating_add(tokens.cache_read, *count);
        break;
      case Counter::included_cache_creation:
        included_cache = saturating_add(included_cache, *count);
        [[fallthrough]];
      case Counter::cache_creation:
        tokens.cache_creation = saturating_add(tokens.cache_creation, *count);
        tokens.fill_cache_creation = *count;
        break;
      case Counter::none:
        break;
    }
  }
  // Without an included input the dotted cache counts are not taken out of anything, so
  // "llm.usage.prompt_tokens" stays whole. An input wholly made up of cache adds 0 but still marks
  // a contribution.
  if (has_included_input) {
    const std::uint64_t raw = included_input > included_cache ? included_input - included_cache : 0;
    tokens.input = saturating_add(tokens.input, raw);
    tokens.has_contribution = true;
  }
  return tokens;
}

nlohmann::json forwarded_attributes(const std::vector<Attribute>& attributes) {
  nlohmann::json object = nlohmann::json::object();
  for (const Attribute& attribute : attributes) {
    // Skipping leaves any earlier value under the same key untouched.
    if (!attribute.value) continue;
    const AttributeValue& value = *attribute.value;
    if (value.string_value) {
      object[attribute.key] = *value.string_value;
    } else if (value.int_value) {
      object[attribute.key] = parse_otlp_signed_or_zero(*value.int_value);
    } else if (value.double_value) {
      // JSON has no form for NaN or infinity.
      object[attribute.key] = std::isfinite(*value.double_value) ? nlohmann::json(*value.double_value) : nullptr;
    }
  }
  return object;
}

}  // namespace vantrel::types::api
