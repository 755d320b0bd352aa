#pragma once
// The service's session analytics for a time window, read by `sessions report` from the `data`
// of the response envelope: a summary, statistics per agent and a daily cost series. Plain JSON
// numbers only (a number sent as text is an error); null is refused in every field.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "json/json.hpp"

namespace vantrel::types::api {

struct AnalyticsSummary {
  std::uint64_t total_sessions = 0;
  double total_cost = 0;
  double success_rate = 0;  // a fraction; shown as a percentage
  double avg_cost_per_session = 0;
  std::uint64_t total_tokens = 0;
  double avg_turns = 0;
};

constexpr auto describe(json::Tag<AnalyticsSummary>) {
  using R = AnalyticsSummary;
  return json::record("AnalyticsSummary", json::defaulted("total_sessions", &R::total_sessions),
                      json::defaulted("total_cost", &R::total_cost), json::defaulted("success_rate", &R::success_rate),
                      json::defaulted("avg_cost_per_session", &R::avg_cost_per_session),
                      json::defaulted("total_tokens", &R::total_tokens), json::defaulted("avg_turns", &R::avg_turns));
}

struct AgentStat {
  std::string agent_name;
  std::uint64_t session_count = 0;
  double success_rate = 0;  // a fraction
  double total_cost = 0;
  double avg_cost = 0;
  double avg_turns = 0;
};

constexpr auto describe(json::Tag<AgentStat>) {
  using R = AgentStat;
  return json::record("AgentStat", json::required("agent_name", &R::agent_name),
                      json::defaulted("session_count", &R::session_count),
                      json::defaulted("success_rate", &R::success_rate), json::defaulted("total_cost", &R::total_cost),
                      json::defaulted("avg_cost", &R::avg_cost), json::defaulted("avg_turns", &R::avg_turns));
}

struct TimeseriesPoint {
  std::string date;  // kept as text; the report shows its first 10 characters
  std::uint64_t session_count = 0;
  double total_cost = 0;
};

constexpr auto describe(json::Tag<TimeseriesPoint>) {
  using R = TimeseriesPoint;
  return json::record("TimeseriesPoint", json::required("date", &R::date),
                      json::defaulted("session_count", &R::session_count),
                      json::defaulted("total_cost", &R::total_cost));
}

// ---- How the report shows them ---------------------------------------------------------------

inline constexpr std::size_t top_agents_shown = 10;
inline constexpr std::size_t cost_trend_days = 14;
inline constexpr std::size_t cost_bar_width = 20;

// The first 10 agents, in the order the service sent them.
std::span<const AgentStat> top_agents(std::span<const AgentStat> stats);
// The last 14 points of the series.
std::span<const TimeseriesPoint> cost_trend(std::span<const TimeseriesPoint> series);
// The largest `total_cost` of the whole series (0 for an empty one).
double largest_cost(std::span<const TimeseriesPoint> series);
// The number of bar characters of a day: its share of the largest cost times 20, rounded up and
// kept between 1 and 20; 0 (no bar) when its cost or the largest cost is 0 or less.
std::size_t cost_bar_length(double cost, double largest);
// The bar itself: "█" repeated cost_bar_length times.
std::string cost_bar(double cost, double largest);

}  // namespace vantrel::types::api
