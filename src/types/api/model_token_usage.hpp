#pragma once
// The usage of one model within a session: the value type of every `model_metrics` map in the
// session update, end and import bodies (keyed by the model's name).

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "json/json.hpp"

namespace vantrel::types::api {

struct ModelTokenUsage {
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t cache_read_tokens = 0;
  std::uint64_t cache_creation_tokens = 0;
  std::optional<double> cost_usd;  // estimated, in US dollars
};

constexpr auto describe(json::Tag<ModelTokenUsage>) {
  using R = ModelTokenUsage;
  return json::record("ModelTokenUsage", json::required("input_tokens", &R::input_tokens),
                      json::required("output_tokens", &R::output_tokens),
                      json::required("cache_read_tokens", &R::cache_read_tokens),
                      json::required("cache_creation_tokens", &R::cache_creation_tokens),
                      json::optional("cost_usd", &R::cost_usd))
      .omit_absent();
}

// Model name → its usage. The receiver must not depend on the order of the members.
using ModelMetrics = std::map<std::string, ModelTokenUsage>;

}  // namespace vantrel::types::api
