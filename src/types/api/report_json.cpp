/*
 * Builds JSON values from analytics records through their field descriptions; the list functions
 * share one template that converts element by element.
 */
#include "types/api/report_json.hpp"

namespace vantrel::types::api {
namespace {

template <class T>
nlohmann::json array_of(std::span<const T> records) {
  // Made an array explicitly: a default JSON value is null, so an empty list would otherwise come
  // out as null instead of [].
  nlohmann::json array = nlohmann::json::array();
  for (const T& record : records) array.push_back(json::to_value(record));
  return array;
}

}  // namespace

nlohmann::json serialize_agent_stat(const AgentStat& stat) {
  return json::to_value(stat);
}

nlohmann::json serialize_analytics_summary(const AnalyticsSummary& summary) {
  return json::to_value(summary);
}

nlohmann::json serialize_timeseries_point(const TimeseriesPoint& point) {
  return json::to_value(point);
}

nlohmann::json serialize_agent_stats(std::span<const AgentStat> stats) {
  return array_of(stats);
}

nlohmann::json serialize_timeseries_points(std::span<const TimeseriesPoint> points) {
  return array_of(points);
}

}  // namespace vantrel::types::api
