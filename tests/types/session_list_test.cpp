// Session list, detail and insight answers, and how the session commands present them.

#include "types/api/session_list.hpp"

#include <gtest/gtest.h>

#include "record_reading.hpp"

namespace vantrel::types::api {
namespace {

using testing::error_of;
using testing::read_ok;

// Unknown keys are skipped, whatever they hold. The array form may stop after the id, and an empty
// object fails at its closing brace, column 2.
TEST(SessionRow, OnlyIdIsRequired) {
  auto row = read_ok<SessionRow>(R"({"id":"s1","unknown":{"x":[1,2]}})");
  EXPECT_EQ(row.id, "s1");
  EXPECT_FALSE(row.status);
  EXPECT_FALSE(row.cost);
  EXPECT_FALSE(row.subagent_sessions);
  EXPECT_EQ(read_ok<SessionRow>(R"(["s1"])").id, "s1");

  EXPECT_EQ(error_of<SessionRow>("{}"), "missing field `id` at line 1 column 2");
}

TEST(SessionRow, FullRowReadsEveryField) {
  // Cost and quality_score come as strings and efficiency_score as an integer, yet all three must
  // read as floating numbers. The input count is 2 to the power 32, one more than 32 bits can
  // hold.
  auto row = read_ok<SessionRow>(R"({
    "id":"s1","status":"completed","source":"cli","outcome":"success",
    "started_at":"2026-01-15T11:00:00+01:00","ended_at":"2026-01-15T10:30:00Z","model":"opus",
    "cost":"1.25","input_tokens":4294967296,"output_tokens":2,"cache_read_tokens":3,"cache_creation_tokens":4,
    "turns":5,"subagent_count":1,"short_summary":"","summary":"long","git_branch":"main",
    "user":{"id":"u","email":"a@b"},"project":{"id":"p","slug":"web"},"repository":{"id":"r","name":"web"},
    "analysis_status":"completed","deep_summary":"deep","coaching_tips":["t"],"efficiency_score":80,
    "quality_score":"7.5","subagent_sessions":[{"id":"t1","task_name":"scan","total_tokens":10,"cost":0.5}]
  })");
  ASSERT_TRUE(row.started_at);
  EXPECT_EQ(json::format_rfc3339(*row.started_at), "2026-01-15T10:00:00Z");
  EXPECT_EQ(row.cost, 1.25);
  EXPECT_EQ(row.input_tokens, 4294967296u);
  EXPECT_EQ(row.user->email, "a@b");
  EXPECT_EQ(row.project->slug, "web");
  EXPECT_EQ(row.repository->name, "web");
  EXPECT_EQ(row.efficiency_score, 80.0);
  EXPECT_EQ(row.quality_score, 7.5);
  ASSERT_EQ(row.subagent_sessions->size(), 1u);
  EXPECT_EQ((*row.subagent_sessions)[0].cost, 0.5);
  // Without a total in the row, the sum is input plus output: 4294967296 + 2. The cache counts 3
  // and 4 are not added.
  EXPECT_EQ(displayed_total_tokens(row), 4294967298u);
  // The short summary is present but empty, so the long one is shown.
  EXPECT_EQ(displayed_summary(row), "long");
}

TEST(SessionRow, ValuesThatDoNotRead) {
  // Column 34 is the closing quote of the bad date: the error is placed where the string ends.
  EXPECT_EQ(error_of<SessionRow>(R"({"id":"s","started_at":"yesterday"})"),
            "input contains invalid characters at line 1 column 34");
  // Column 48 is the closing brace of the inner object, so the missing id is the subagent's, not
  // the row's. One bad subagent fails the whole row.
  EXPECT_EQ(error_of<SessionRow>(R"({"id":"s","subagent_sessions":[{"task_name":"x"}]})"),
            "missing field `id` at line 1 column 48");
}

TEST(SessionRow, NullsGiveNone) {
  auto row = read_ok<SessionRow>(R"({"id":"s","subagent_sessions":null,"coaching_tips":null,"cost":null})");
  EXPECT_FALSE(row.subagent_sessions);
  EXPECT_FALSE(row.coaching_tips);
  EXPECT_FALSE(row.cost);
  // An empty list is kept apart from null: the optional is set and holds no elements.
  EXPECT_TRUE(read_ok<SessionRow>(R"({"id":"s","subagent_sessions":[]})").subagent_sessions->empty());
}

TEST(SessionRow, DisplayedTokensAndSummary) {
  SessionRow row;
  // The missing input count is taken as 0, giving 7. Once a total is set it wins, even though 3 is
  // less than that sum.
  row.output_tokens = 7;
  EXPECT_EQ(displayed_total_tokens(row), 7u);
  row.total_tokens = 3;
  EXPECT_EQ(displayed_total_tokens(row), 3u);
  EXPECT_FALSE(displayed_summary(row));
  row.summary = "long";
  row.short_summary = "short";
  EXPECT_EQ(displayed_summary(row), "short");
}

TEST(SubagentTaskRow, ArrayForm) {
  // Elements are matched by position, so the null is needed as a placeholder to bring "done" to
  // the status field.
  auto task = read_ok<SubagentTaskRow>(R"(["t1","explore",null,"done"])");
  EXPECT_EQ(task.subagent_type, "explore");
  EXPECT_EQ(task.status, "done");
}

TEST(SessionListResponse, DataIsARequiredList) {
  EXPECT_TRUE(read_ok<SessionListResponse>(R"({"data":[],"meta":{"page":1}})").data.empty());
  EXPECT_EQ(error_of<SessionListResponse>(R"({"data":null})"),
            "invalid type: null, expected a sequence at line 1 column 12");
  EXPECT_EQ(error_of<SessionListResponse>(R"({"meta":{}})"), "missing field `data` at line 1 column 11");
  // The outer array is the response and its first element is the data list. Object and array rows
  // may be mixed in one list.
  auto page = read_ok<SessionListResponse>(R"([[{"id":"a"},["b"]]])");
  ASSERT_EQ(page.data.size(), 2u);
  EXPECT_EQ(page.data[1].id, "b");
}

TEST(SessionDetailResponse, LinksAreOptional) {
  EXPECT_FALSE(read_ok<SessionDetailResponse>(R"({"data":{"id":"s"}})").links);
  // The key is _links, with an underscore that the member's name lacks.
  auto detail = read_ok<SessionDetailResponse>(R"({"data":{"id":"s"},"_links":{"dashboard":"https://d/s"}})");
  EXPECT_EQ(detail.links->dashboard, "https://d/s");
  EXPECT_EQ(error_of<SessionDetailResponse>("[]"),
            "invalid length 0, expected struct SessionDetailResponse with 2 elements at line 1 column 2");
}

// The insights may be empty in either form, but the answer around them must have its data.
TEST(SessionInsightsResponse, EmptyInsightsReadAndDataIsRequired) {
  auto insights = read_ok<SessionInsightsResponse>(R"({"data":{}})").data;
  EXPECT_FALSE(insights.analysis_status);
  EXPECT_FALSE(insights.tags);
  EXPECT_EQ(read_ok<SessionInsights>("[]").efficiency_score, std::nullopt);
  EXPECT_EQ(error_of<SessionInsightsResponse>("[]"),
            "invalid length 0, expected struct SessionInsightsResponse with 1 element at line 1 column 2");
}

TEST(SessionAnalysis, InsightsOverrideTheRowFieldByField) {
  SessionRow row;
  row.analysis_status = "pending";
  row.deep_summary = "from row";
  row.coaching_tips = nlohmann::json::array({"row tip"});
  // A null pointer means no insights were obtained, so the row alone decides, and its "pending"
  // counts as in progress.
  EXPECT_TRUE(merged_analysis(row, nullptr).in_progress());

  SessionInsights insights;
  insights.analysis_status = "completed";
  // The insights bring only a status. It replaces "pending", while the row's summary and tips are
  // kept.
  SessionAnalysis analysis = merged_analysis(row, &insights);
  EXPECT_TRUE(analysis.ready());
  EXPECT_EQ(analysis.deep_summary, "from row");
  EXPECT_EQ(coaching_tip_texts(*analysis.coaching_tips), std::vector<std::string>{"row tip"});

  // An empty string is still a set value, so it replaces the row's summary. A completed status
  // without summary text is not ready.
  insights.deep_summary = "";
  EXPECT_FALSE(merged_analysis(row, &insights).ready());
  insights.analysis_status = "analyzing";
  EXPECT_TRUE(merged_analysis(row, &insights).in_progress());
}

TEST(SessionAnalysis, CoachingTipsTakeStringsAndTheFirstKnownTextKey) {
  // "tip" is preferred to "message" although it comes later in the object. A "text" that is not a
  // string is passed over for "description". The object without a known key, the number and the
  // null give nothing.
  auto tips = nlohmann::json::parse(R"([
    "plain", {"message":"m","tip":"t"}, {"text":1,"description":"d"}, {"other":"x"}, 3, null
  ])");
  EXPECT_EQ(coaching_tip_texts(tips), (std::vector<std::string>{"plain", "t", "d"}));
  // Tips that are not in an array give an empty result, even an object with a known key.
  EXPECT_TRUE(coaching_tip_texts(nlohmann::json::parse(R"({"tip":"x"})")).empty());
  // An empty string item is no tip; an object's empty tip is one.
  EXPECT_EQ(coaching_tip_texts(nlohmann::json::parse(R"(["", {"tip":""}, "x"])")), (std::vector<std::string>{"", "x"}));
}

TEST(SessionAnalysis, ScoresComeFromTheInsightsWhenTheyHaveThem) {
  SessionRow row;
  row.efficiency_score = 8.0;
  row.quality_score = 7.0;
  SessionInsights insights;
  insights.quality_score = 7.26;
  // Each score is chosen on its own: quality takes 7.26 from the insights, and efficiency keeps
  // the row's 8.0 because the insights have none.
  SessionAnalysis analysis = merged_analysis(row, &insights);
  EXPECT_EQ(analysis.efficiency_score, 8.0);
  EXPECT_EQ(analysis.quality_score, 7.26);
  EXPECT_EQ(merged_analysis(row, nullptr).quality_score, 7.0);
}

}  // namespace
}  // namespace vantrel::types::api
