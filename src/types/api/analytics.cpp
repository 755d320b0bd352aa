/*
 * Picks the rows of the analytics report and scales its cost bars: largest_cost supplies the
 * maximum against which cost_bar_length measures each day.
 */
#include "types/api/analytics.hpp"

#include <algorithm>
#include <cmath>

namespace vantrel::types::api {

std::span<const AgentStat> top_agents(std::span<const AgentStat> stats) {
  return stats.first(std::min(stats.size(), top_agents_shown));
}

std::span<const TimeseriesPoint> cost_trend(std::span<const TimeseriesPoint> series) {
  // Taking the minimum keeps a short series within bounds, which `last` requires.
  return series.last(std::min(series.size(), cost_trend_days));
}

double largest_cost(std::span<const TimeseriesPoint> series) {
  double largest = 0;
  for (const TimeseriesPoint& point : series) largest = std::max(largest, point.total_cost);
  return largest;
}

std::size_t cost_bar_length(double cost, double largest) {
  // Written as "not greater than 0" so that a NaN cost draws no bar either.
  if (!(cost > 0) || !(largest > 0)) return 0;
  // A cost of 7.5 against 10 gives 15 characters; 1 against 30 gives 0.67, rounded up to 1.
  const double scaled = std::ceil(cost / largest * static_cast<double>(cost_bar_width));
  return static_cast<std::size_t>(std::clamp(scaled, 1.0, static_cast<double>(cost_bar_width)));
}

std::string cost_bar(double cost, double largest) {
  std::string bar;
  for (std::size_t i = 0, n = cost_bar_length(cost, largest); i < n; ++i) bar += "\u2588";
  return bar;
}

}  // namespace vantrel::types::api
