// The report records as printed by `sessions report`: sorted keys, floats with a fraction.

#include <gtest/gtest.h>

#include <cmath>
#include <span>
#include <vector>

#include "types/api/analytics.hpp"

namespace vantrel::types::api {
namespace {

// Gives both expectation styles here, single records and lists, one fixed set of write options.
// Byte order sorts the keys whatever order the record declares them in, so avg_turns, given last
// below, is written second.
template <class T>
std::string report_text(const T& value) {
  return json::write(value, json::Layout::compact, json::FloatForm::shortest, json::RecordKeys::byte_order);
}

TEST(ReportJson, RecordsAreObjectsWithSortedKeys) {
  // Filled by position, so reordering the record's members would move these numbers to other keys.
  // The 4 becomes 4.0 because avg_turns is a floating field.
  const AnalyticsSummary summary{12, 3.5, 0.75, 0.25, 9000, 4};
  EXPECT_EQ(report_text(summary),
            R"({"avg_cost_per_session":0.25,"avg_turns":4.0,"success_rate":0.75,"total_cost":3.5,)"
            R"("total_sessions":12,"total_tokens":9000})");

  // JSON has no NaN or infinity, so both come out as null while their keys stay.
  const AgentStat stat{"reviewer", 3, std::nan(""), 1, 0.5, INFINITY};
  EXPECT_EQ(report_text(stat),
            R"({"agent_name":"reviewer","avg_cost":0.5,"avg_turns":null,"session_count":3,"success_rate":null,)"
            R"("total_cost":1.0})");

  const std::vector<TimeseriesPoint> points = {{"2025-03-01", 2, 0.1}, {"2025-03-02", 0, 0}};
  EXPECT_EQ(report_text(std::span<const TimeseriesPoint>(points)),
            R"([{"date":"2025-03-01","session_count":2,"total_cost":0.1},)"
            R"({"date":"2025-03-02","session_count":0,"total_cost":0.0}])");
  EXPECT_EQ(report_text(std::span<const AgentStat>()), "[]");
}

}  // namespace
}  // namespace vantrel::types::api
