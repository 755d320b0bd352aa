#pragma once
// One row of the service's cost breakdown (per project or per user), which `sessions report`
// takes out of the breakdown answer as an already parsed JSON value and prints again in its
// report document (commands/sessions/report.hpp).

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"

namespace vantrel::types::api {

struct CostBreakdownEntry {
  std::optional<std::string> dimension_value;  // the project or user of this row
  double total_cost = 0;
  double percentage = 0;  // already in percent
  std::optional<std::string> category;
};

// Costs default to 0.0 when missing; null or a number sent as text is refused.
constexpr auto describe(json::Tag<CostBreakdownEntry>) {
  using R = CostBreakdownEntry;
  return json::record("CostBreakdownEntry", json::optional("dimension_value", &R::dimension_value),
                      json::defaulted("total_cost", &R::total_cost), json::defaulted("percentage", &R::percentage),
                      json::optional("category", &R::category));
}

// One row from a parsed value (an object, or an array of at most four values in declared order).
json::ReadResult<CostBreakdownEntry> cost_breakdown_entry_from_value(const nlohmann::json& value);
// A whole list of rows; one bad row fails the list.
json::ReadResult<std::vector<CostBreakdownEntry>> cost_breakdown_entries_from_value(const nlohmann::json& value);

}  // namespace vantrel::types::api
