#pragma once
// The fixture file that the hidden hook test harness replays: one hook event per line, as
// {"event_type": …, "data": …, "delay_ms": …}.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "errors/result.hpp"
#include "json/json.hpp"

namespace vantrel::types::api {

struct FixtureLine {
  std::string event_type;      // the hook event's name, as the agent names it
  nlohmann::json data;         // the hook input the agent would have given; null reads
  std::uint64_t delay_ms = 0;  // the pause before the event is replayed
};

constexpr auto describe(json::Tag<FixtureLine>) {
  using R = FixtureLine;
  return json::record("FixtureLine", json::required("event_type", &R::event_type), json::required("data", &R::data),
                      json::defaulted("delay_ms", &R::delay_ms));
}

// Reads a fixture file's text: lines split at line feeds (a carriage return before one is
// dropped), blank lines skipped. The first line that does not read ends the loading with
// AppError::api(0, "fixture line {n} parse error: {error}"), n counting non-blank lines from 1.
Result<std::vector<FixtureLine>> load_fixture_lines(std::string_view text);

}  // namespace vantrel::types::api
