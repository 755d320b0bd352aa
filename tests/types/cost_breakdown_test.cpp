// A cost-breakdown row: read from an already parsed value, written back for the report.

#include "types/api/cost_breakdown.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace vantrel::types::api {
namespace {

// Keys are written in byte order, not field order, so `category` comes first although it is the
// last field. The shortest float form still keeps a decimal part: a cost of 3 comes out as `3.0`.
std::string report_text(const CostBreakdownEntry& entry) {
  return json::write(entry, json::Layout::compact, json::FloatForm::shortest, json::RecordKeys::byte_order);
}

// Folds success and failure into one string, so a single table can hold both. The text must be
// valid JSON, because `parse` throws on anything else before the reader runs.
std::string outcome(std::string_view text) {
  auto read = cost_breakdown_entry_from_value(nlohmann::json::parse(text));
  return read ? report_text(*read) : read.error().to_string();
}

TEST(CostBreakdownEntry, ReadsFromParsedValues) {
  struct Case {
    std::string_view input;
    std::string expected;  // the row written back, or the error
  };
  // Absent numbers become 0.0, but an explicit null is refused. Arrays are read by position as
  // dimension value, cost, percentage and category, and `["a",2]` leaves the last two at their
  // defaults.
  const Case cases[] = {
      {"{}", R"({"category":null,"dimension_value":null,"percentage":0.0,"total_cost":0.0})"},
      {R"({"dimension_value":"web","total_cost":3,"percentage":12.5,"category":"llm","x":[1]})",
       R"({"category":"llm","dimension_value":"web","percentage":12.5,"total_cost":3.0})"},
      {R"({"dimension_value":null,"total_cost":1.25})",
       R"({"category":null,"dimension_value":null,"percentage":0.0,"total_cost":1.25})"},
      {R"(["a",2])", R"({"category":null,"dimension_value":"a","percentage":0.0,"total_cost":2.0})"},
      {R"(["a",2,50,"c"])", R"({"category":"c","dimension_value":"a","percentage":50.0,"total_cost":2.0})"},
      {R"({"total_cost":"3"})", "invalid type: string \"3\", expected f64"},
      {R"({"total_cost":null})", "invalid type: null, expected f64"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.input), c.expected) << c.input;
}

TEST(CostBreakdownEntry, ListsAreReadWholeOrNotAtAll) {
  auto list = cost_breakdown_entries_from_value(nlohmann::json::parse(R"([{},{"total_cost":2}])"));
  ASSERT_TRUE(list) << list.error().to_string();
  EXPECT_EQ(list->size(), 2u);
  // The two good rows before the bad one don't survive: one wrong cost fails the whole list.
  EXPECT_FALSE(cost_breakdown_entries_from_value(nlohmann::json::parse(R"([{},{},{"total_cost":"x"}])")));
}

TEST(CostBreakdownEntry, CostsThatAreNotFiniteAreWrittenAsNull) {
  const CostBreakdownEntry entry{"web", std::nan(""), INFINITY, std::nullopt};
  EXPECT_EQ(report_text(entry), R"({"category":null,"dimension_value":"web","percentage":null,"total_cost":null})");
}

}  // namespace
}  // namespace vantrel::types::api
