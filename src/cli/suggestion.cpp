/*
 * Computes the number of edits between two words row by row, and uses it to pick the closest name
 * from a list, or none.
 */
#include "cli/suggestion.hpp"

#include <algorithm>
#include <vector>

namespace vantrel::cli {
namespace {

constexpr std::size_t kFurthestSuggestion = 2;

}  // namespace

std::size_t edit_distance(std::string_view from, std::string_view to) {
  // Three rows of the table: two back for a swap of neighbours.
  std::vector<std::size_t> before(to.size() + 1), previous(to.size() + 1), current(to.size() + 1);
  for (std::size_t j = 0; j <= to.size(); ++j) previous[j] = j;
  for (std::size_t i = 1; i <= from.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= to.size(); ++j) {
      const std::size_t change = from[i - 1] == to[j - 1] ? 0 : 1;
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + change});
      // Turning "ab" into "ba" costs 1 through this branch (before[0] + 1) instead of two changes.
      if (i > 1 && j > 1 && from[i - 1] == to[j - 2] && from[i - 2] == to[j - 1]) {
        current[j] = std::min(current[j], before[j - 2] + 1);
      }
    }
    // The finished row becomes previous; the oldest becomes current and is overwritten.
    std::swap(before, previous);
    std::swap(previous, current);
  }
  return previous[to.size()];
}

std::optional<std::string> nearest_name(std::string_view word, std::span<const std::string> names) {
  std::optional<std::string> nearest;
  // One past the limit, so the strict comparison below admits distance 2, refuses 3 and keeps the
  // first of equals.
  std::size_t best = kFurthestSuggestion + 1;
  for (const std::string& name : names) {
    const std::size_t distance = edit_distance(word, name);
    if (distance == 0) return std::nullopt;
    if (distance < best) {
      best = distance;
      nearest = name;
    }
  }
  return nearest;
}

}  // namespace vantrel::cli
