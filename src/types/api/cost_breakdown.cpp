/*
 * Binds the generic JSON reader to cost rows, singly or as a list, passing its value or reading
 * error through unchanged.
 */
#include "types/api/cost_breakdown.hpp"

namespace vantrel::types::api {

json::ReadResult<CostBreakdownEntry> cost_breakdown_entry_from_value(const nlohmann::json& value) {
  return json::read_value<CostBreakdownEntry>(value);
}

json::ReadResult<std::vector<CostBreakdownEntry>> cost_breakdown_entries_from_value(const nlohmann::json& value) {
  return json::read_value<std::vector<CostBreakdownEntry>>(value);
}

}  // namespace vantrel::types::api
