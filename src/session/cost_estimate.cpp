/*
 * Estimates the cost of a model run from its token counts. The model name, in lower case, selects
 * one row of a fixed price table, and each of the four counts is multiplied by its own price in
 * that row.
 */
#include "session/cost_estimate.hpp"

#include <string>

#include "text/case.hpp"

namespace vantrel::session {

namespace {

// Prices per million tokens. In each row a cache read costs a tenth of the input price and a cache
// write 1.25 times it.
struct Prices {
  double input;
  double output;
  double cache_read;
  double cache_write;
};

constexpr Prices opus_long_context{30.0, 112.5, 3.0, 37.5};
constexpr Prices opus_4_6{15.0, 75.0, 1.5, 18.75};
constexpr Prices opus_4_5{5.0, 25.0, 0.5, 6.25};
constexpr Prices other_opus{15.0, 75.0, 1.5, 18.75};
constexpr Prices haiku{1.0, 5.0, 0.1, 1.25};
constexpr Prices other_long_context{6.0, 22.5, 0.6, 7.5};
constexpr Prices everything_else{3.0, 15.0, 0.3, 3.75};

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

const Prices& prices_for(std::string_view name) {
  // Expects a lower-case name. For opus the long-context mark outranks the version, whereas haiku
  // has one row with or without the mark. An unknown or empty name gets everything_else.
  const bool long_context = contains(name, "[1m]") || name.ends_with("-1m");
  if (contains(name, "opus")) {
    if (long_context) return opus_long_context;
    if (contains(name, "4-6") || contains(name, "4.6")) return opus_4_6;
    if (contains(name, "4-5") || contains(name, "4.5")) return opus_4_5;
    return other_opus;
  }
  if (contains(name, "haiku")) return haiku;
  if (long_context) return other_long_context;
  return everything_else;
}

}  // namespace

std::optional<double> estimate_cost_usd(std::optional<std::string_view> model, std::uint64_t input_tokens,
                                        std::uint64_t output_tokens, std::uint64_t cache_read_tokens,
                                        std::uint64_t cache_creation_tokens) {
  // No tokens at all gives no estimate instead of a cost of 0.
  if (input_tokens == 0 && output_tokens == 0 && cache_read_tokens == 0 && cache_creation_tokens == 0) {
    return std::nullopt;
  }
  const std::string name = text::to_lower(model.value_or(std::string_view()));
  const Prices& row = prices_for(name);
  // With the everything_else row, 10,000 input, 2,000 output and 50,000 cache-read tokens give
  // (30,000 + 30,000 + 15,000) / 1,000,000 = 0.075.
  const double cost =
      (((static_cast<double>(input_tokens) * row.input + static_cast<double>(output_tokens) * row.output) +
        static_cast<double>(cache_read_tokens) * row.cache_read) +
       static_cast<double>(cache_creation_tokens) * row.cache_write) /
      1'000'000.0;
  if (cost > 0.0) return cost;
  return std::nullopt;
}

}  // namespace vantrel::session
