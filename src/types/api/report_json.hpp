#pragma once
// The analytics records as JSON object values for the report object of `sessions report`: keys
// in byte order (the printed order), floats that are not finite as null.

#include <nlohmann/json.hpp>
#include <span>

#include "types/api/analytics.hpp"

namespace vantrel::types::api {

// agent_name, avg_cost, avg_turns, session_count, success_rate, total_cost.
nlohmann::json serialize_agent_stat(const AgentStat& stat);
// avg_cost_per_session, avg_turns, success_rate, total_cost, total_sessions, total_tokens.
nlohmann::json serialize_analytics_summary(const AnalyticsSummary& summary);
// date, session_count, total_cost.
nlohmann::json serialize_timeseries_point(const TimeseriesPoint& point);

// Lists as arrays of those objects, in list order.
nlohmann::json serialize_agent_stats(std::span<const AgentStat> stats);
nlohmann::json serialize_timeseries_points(std::span<const TimeseriesPoint> points);

}  // namespace vantrel::types::api
