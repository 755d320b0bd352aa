/*
 * Turns blueprints into what the commands show: completion figures, a default choice and pretty
 * JSON. The service's own progress figures take precedence over those worked out from the plain
 * counts.
 */
#include "types/api/blueprint.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "types/api/pretty_list.hpp"

namespace vantrel::types::api {

ProgressFigures progress_figures(const BlueprintSummary& blueprint) {
  if (blueprint.progress) {
    const BlueprintProgress& progress = *blueprint.progress;
    return {progress.completed, progress.total, progress.percentage};
  }
  const std::uint32_t completed = blueprint.completed_task_count.value_or(0);
  const std::uint32_t total = blueprint.task_count.value_or(0);
  // Widening before the multiplication keeps large counts from wrapping in 32 bits; 1 of 3 gives
  // about 33.3.
  const double percentage = total == 0 ? 0.0 : static_cast<double>(completed) * 100.0 / static_cast<double>(total);
  return {completed, total, percentage};
}

std::uint32_t whole_percent(double percentage) {
  constexpr double largest = std::numeric_limits<std::uint32_t>::max();
  // NaN compares false with both bounds, so it needs its own test; converting it or an
  // out-of-range double to an integer is undefined.
  if (std::isnan(percentage) || percentage <= 0) return 0;
  if (percentage >= largest) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(std::trunc(percentage));
}

EpicTaskFigures epic_task_figures(const BlueprintEpic& epic) {
  const std::uint64_t total = epic.task_count ? *epic.task_count : epic.tasks.size();
  return {epic.completed_task_count.value_or(0), total};
}

const BlueprintSummary* default_blueprint(std::span<const BlueprintSummary> blueprints) {
  // Each word gets its own scan from the start, so an active blueprint wins over an earlier draft.
  // The result points into the caller's list.
  for (std::string_view wanted : {"active", "draft"}) {
    auto found = std::find_if(blueprints.begin(), blueprints.end(),
                              [&](const BlueprintSummary& blueprint) { return blueprint.status == wanted; });
    if (found != blueprints.end()) return &*found;
  }
  return blueprints.empty() ? nullptr : &blueprints.front();
}

std::string serialize_blueprint_summary(std::span<const BlueprintSummary> blueprints) {
  return write_pretty_list(blueprints);
}

std::string serialize_blueprint_detail(const BlueprintDetail& blueprint) {
  return json::write_pretty(blueprint);
}

}  // namespace vantrel::types::api
