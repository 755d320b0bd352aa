#pragma once
// What the telemetry receiver takes from one span: its duration, its model, its token counts and
// the attribute object forwarded with its event. Times and integer values arrive as decimal
// text (types/api/otlp_trace.hpp); the two number rules here turn them into numbers.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/api/otlp_trace.hpp"

namespace vantrel::types::api {

// Unsigned reading of span times and token counts: one optional "+", then one or more ASCII
// digits, within 64 bits. Anything else ("", "+", "-5", "5.0", an overflow) gives none.
std::optional<std::uint64_t> parse_otlp_unsigned(std::string_view text);

// Signed reading of forwarded integers: an optional "+" or "-", then one or more ASCII digits,
// within the signed 64-bit range; anything else gives 0.
std::int64_t parse_otlp_signed_or_zero(std::string_view text);

// End minus start in whole milliseconds (0 when the end comes first); none unless both times are
// present and readable.
std::optional<std::uint64_t> span_duration_ms(const Span& span);

// The model a span reports: the `stringValue` of its last "llm.model" or "gen_ai.response.model"
// attribute.
std::optional<std::string> span_model(const Span& span);

// The token counts one span carries. Every attribute with a readable `intValue` under one of the
// counted keys adds to its counter (two input keys on one span both count):
//   input           "gen_ai.usage.input_tokens", "llm.usage.prompt_tokens"
//   output          "gen_ai.usage.output_tokens", "llm.usage.completion_tokens"
//   cache read      "gen_ai.usage.cache_read_input_tokens", "gen_ai.usage.cache_read.input_tokens"
//   cache creation  "gen_ai.usage.cache_creation_input_tokens", "gen_ai.usage.cache_write.input_tokens"
// The agent names its cache counts with the dotted keys ("cache_read.input_tokens",
// "cache_write.input_tokens"), and its "gen_ai.usage.input_tokens" already includes them
// (120 raw + 5 read + 10 written = 135); those cache counts are taken out of that input again
// (never below 0), so the input counter holds raw input tokens only and no cache token is
// counted twice. Only input and output count as a contribution to the session's totals.
//
// For the context fill: `fill_input` is the last readable "gen_ai.usage.input_tokens" or
// "llm.usage.prompt_tokens" as sent, and `fill_cache_creation` the last readable cache-creation
// count of either name (0 without one).
struct SpanTokens {
  std::uint64_t input = 0;
  std::uint64_t output = 0;
  std::uint64_t cache_read = 0;
  std::uint64_t cache_creation = 0;
  bool has_contribution = false;
  std::optional<std::uint64_t> fill_input;
  std::uint64_t fill_cache_creation = 0;
};
SpanTokens span_tokens(const Span& span);

// The attributes as one JSON object for the span's forwarded event, in list order, a later key
// replacing an earlier one: a `stringValue` as a string, else an `intValue` as a signed integer
// (0 when unreadable), else a `doubleValue` as a number (null when not finite). Attributes
// without a value, or with none of the three, are left out.
nlohmann::json forwarded_attributes(const std::vector<Attribute>& attributes);

}  // namespace vantrel::types::api
