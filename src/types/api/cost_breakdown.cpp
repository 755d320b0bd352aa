#include "types/api/cost_breakdown.hpp"

namespace vantrel::types::api {

json::ReadResult<CostBreakdownEntry> cost_breakdown_entry_from_value(const nlohmann::json& value) {
  return json::read_value<CostBreakdownEntry>(value);
}

json::ReadResult<std::vector<CostBreakdownEntry>> cost_breakdown_entries_from_value(const nlohmann::json& value) {
  return json::read_value<std::vector<CostBreakdownEntry>>(value);
}

nlohmann::json serialize_cost_breakdown_entry(const CostBreakdownEntry& entry) {
  return json::to_value(entry);
}

}  // namespace vantrel::types::api
