// Analytics records and the report's cost bars.

#include "types/api/analytics.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "record_reading.hpp"
#include "types/api/api_response.hpp"

namespace vantrel::types::api {
namespace {

using testing::error_of;
using testing::read_ok;

// Absent numbers read as zero and are still written out. Costs, rates and averages come back as
// 0.0 and counts as 0, so a reader can tell floats from integers.
TEST(AnalyticsSummary, EmptyObjectIsAllZerosAndWritesBackInOrder) {
  auto summary = read_ok<ApiResponse<AnalyticsSummary>>(R"({"data":{}})").data;
  EXPECT_EQ(json::write_compact(summary),
            R"({"total_sessions":0,"total_cost":0.0,"success_rate":0.0,"avg_cost_per_session":0.0,)"
            R"("total_tokens":0,"avg_turns":0.0})");
  EXPECT_EQ(read_ok<AnalyticsSummary>(R"({"success_rate":0.5,"total_cost":3})").total_cost, 3.0);
}

// The zero default covers a missing key, not a key with a wrong value: null is refused here
// although leaving the key out is fine.
TEST(AnalyticsSummary, CostsAreNeverNullOrText) {
  EXPECT_EQ(error_of<AnalyticsSummary>(R"({"total_cost":null})"),
            "invalid type: null, expected f64 at line 1 column 18");
  EXPECT_EQ(error_of<AnalyticsSummary>(R"({"total_cost":"3"})"),
            "invalid type: string \"3\", expected f64 at line 1 column 17");
}

TEST(AgentStat, NameIsRequired) {
  auto stat = read_ok<AgentStat>(R"({"agent_name":"reviewer","total_cost":3})");
  EXPECT_EQ(stat.total_cost, 3.0);
  EXPECT_EQ(stat.session_count, 0u);
  EXPECT_EQ(error_of<AgentStat>("{}"), "missing field `agent_name` at line 1 column 2");
  // An empty array fails on its length, with the record's name and size in the message, where an
  // empty object fails on the first missing field.
  EXPECT_EQ(error_of<TimeseriesPoint>("[]"),
            "invalid length 0, expected struct TimeseriesPoint with 3 elements at line 1 column 2");
}

TEST(Report, TopAgentsAndTheLastFourteenDays) {
  std::vector<AgentStat> agents(12);
  // The agents differ in name alone, so a tenth entry of "a9" shows that equals keep their input
  // order and the last two are cut.
  for (std::size_t i = 0; i < agents.size(); ++i) agents[i].agent_name = "a" + std::to_string(i);
  auto top = top_agents(agents);
  ASSERT_EQ(top.size(), 10u);
  EXPECT_EQ(top.back().agent_name, "a9");
  EXPECT_TRUE(top_agents({}).empty());

  // Of 20 points the last 14 stay, so the first one kept is 20 - 14 = 6. A series shorter than
  // that is returned whole.
  std::vector<TimeseriesPoint> series(20);
  for (std::size_t i = 0; i < series.size(); ++i) series[i].date = std::to_string(i);
  auto trend = cost_trend(series);
  ASSERT_EQ(trend.size(), 14u);
  EXPECT_EQ(trend.front().date, "6");
  EXPECT_EQ(cost_trend(std::span(series).first(3)).size(), 3u);
}

// Lengths are shares of 20 characters: 2.0 of 4.0 gives 10, and 2.1 of 4.0 is 10.5 and gives 11. A
// small positive cost still shows one character, a cost above the largest stops at 20, and a
// largest of zero gives an empty bar instead of a division by zero.
TEST(Report, CostBars) {
  struct Case {
    double cost;
    double largest;
    std::size_t length;
  };
  for (const Case& c :
       {Case{4.0, 4.0, 20}, Case{0.1, 4.0, 1}, Case{1.0, 40.0, 1}, Case{2.0, 4.0, 10}, Case{2.1, 4.0, 11},
        Case{0.0, 4.0, 0}, Case{1.0, 0.0, 0}, Case{-1.0, 4.0, 0}, Case{5.0, 4.0, 20}}) {
    EXPECT_EQ(cost_bar_length(c.cost, c.largest), c.length) << c.cost << " of " << c.largest;
  }
  EXPECT_EQ(cost_bar(2.0, 4.0), "\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588");
  std::vector<TimeseriesPoint> zeros(3, TimeseriesPoint{"d", 1, 0.0});
  EXPECT_EQ(largest_cost(zeros), 0.0);
  EXPECT_EQ(cost_bar(zeros[0].total_cost, largest_cost(zeros)), "");
}

}  // namespace
}  // namespace vantrel::types::api
