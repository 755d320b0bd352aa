// The session record and the answer to starting a session, with the values the launch picks.

#include "types/api/session_start.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "record_reading.hpp"
#include "types/api/references.hpp"

namespace vantrel::types::api {
namespace {

using testing::error_of;
using testing::read_ok;

// In the envelope form the session sits under `data`, the settings and the plan under `meta`, and
// the dashboard link under `_links`. The checks go through the helper functions, which hide that
// layout from callers. The extra `unknown` member, nested values included, has to be skipped
// without an error.
TEST(SessionCreateResponse, EnvelopeShape) {
  auto answer = read_ok<SessionCreateResponse>(R"({
    "data": {"id": "s1", "conversation_thread_id": "th", "thread_info": {"position": 2, "total_in_thread": 3}},
    "meta": {"vantrel_session_id": "v", "telemetry_settings": {"capture_mode": "full", "llm_gateway_enabled": true},
             "plan_info": {"plan_name": "Team", "subscription_status": "active", "token_balance": -5}},
    "_links": {"self": "/s/s1", "dashboard": "https://dash/s1"},
    "unknown": [1, {"deep": null}]
  })");
  EXPECT_EQ(started_service_session_id(answer), "s1");
  EXPECT_EQ(chosen_capture_mode(answer), "full");
  EXPECT_TRUE(llm_gateway_allowed(answer));
  EXPECT_EQ(dashboard_link(answer), "https://dash/s1");
  EXPECT_EQ(plan_log_line(plan_of(answer)), "plan_info loaded: plan=Team status=active balance=-5");
  // ASSERT stops the test before an empty optional is dereferenced. The thread holds 3 sessions,
  // which is more than one, so a position is given.
  auto position = thread_position(answer);
  ASSERT_TRUE(position);
  EXPECT_EQ(position->position, 2u);
  EXPECT_EQ(position->total_in_thread, 3u);
}

// The flat form has no `data`, `meta` or `_links`, yet the same helpers must find the id and the
// settings. A missing plan comes back as a null pointer, which plan_log_line accepts and turns
// into a fixed sentence.
TEST(SessionCreateResponse, FlatShape) {
  auto answer = read_ok<SessionCreateResponse>(
      R"({"vantrel_session_id":"v","session":{"id":"s2"},"telemetry_settings":{"capture_mode":"minimal"}})");
  EXPECT_EQ(started_service_session_id(answer), "s2");
  EXPECT_EQ(chosen_capture_mode(answer), "minimal");
  EXPECT_FALSE(llm_gateway_allowed(answer));
  EXPECT_FALSE(dashboard_link(answer));
  EXPECT_EQ(plan_of(answer), nullptr);
  EXPECT_EQ(plan_log_line(plan_of(answer)), "no plan_info in session create response (older API or free tier)");
}

TEST(SessionCreateResponse, WhichMemberWins) {
  EXPECT_EQ(started_service_session_id(read_ok<SessionCreateResponse>(R"({"data":{"id":"d"},"session":{"id":"s"}})")),
            "d");
  // A null `data` counts as absent, so the lookup moves on to `session`. With neither present the
  // id is an empty string, not an error.
  EXPECT_EQ(started_service_session_id(read_ok<SessionCreateResponse>(R"({"data":null,"session":{"id":"s"}})")), "s");
  EXPECT_EQ(started_service_session_id(read_ok<SessionCreateResponse>("{}")), "");

  EXPECT_EQ(
      chosen_capture_mode(read_ok<SessionCreateResponse>(
          R"({"meta":{"telemetry_settings":{"capture_mode":"full"}},"telemetry_settings":{"capture_mode":"x"}})")),
      "full");
  // The fallback depends on the settings, not on `meta` itself: an empty `meta` still lets the
  // top-level "minimal" through.
  EXPECT_EQ(chosen_capture_mode(
                read_ok<SessionCreateResponse>(R"({"meta":{},"telemetry_settings":{"capture_mode":"minimal"}})")),
            "minimal");
  // A null settings object is the same as none. The pointer is then null, and the two helpers that
  // need settings must still answer, with "structured" and with the gateway off.
  auto without_settings = read_ok<SessionCreateResponse>(R"({"telemetry_settings":null})");
  EXPECT_EQ(chosen_telemetry_settings(without_settings), nullptr);
  EXPECT_EQ(chosen_capture_mode(without_settings), "structured");
  EXPECT_FALSE(llm_gateway_allowed(without_settings));
}

TEST(SessionCreateResponse, PlanAndDashboardComeOnlyFromTheirOwnPlaces) {
  // Two values are planted where they must not be found: a plan named "x" at the top level and a
  // dashboard inside `data`. The empty plan under `meta` is the one taken, so its name prints as
  // "unknown" instead of "x", and its absent balance as "n/a" instead of 0.
  auto answer = read_ok<SessionCreateResponse>(
      R"({"plan_info":{"plan_name":"x"},"data":{"id":"s","_links":{"dashboard":"d"}},"meta":{"plan_info":{}}})");
  ASSERT_NE(plan_of(answer), nullptr);
  EXPECT_EQ(plan_log_line(plan_of(answer)), "plan_info loaded: plan=unknown status=unknown balance=n/a");
  EXPECT_FALSE(dashboard_link(answer));
}

TEST(TelemetrySettings, EmptyObjectGivesTheDefaultsAndNullIsRefused) {
  // These defaults apply member by member when a key is missing. Prompts and tool calls are
  // retained unless the service says otherwise, while responses and tool results are not.
  auto settings = read_ok<TelemetrySettings>("{}");
  EXPECT_EQ(settings.capture_mode, "structured");
  EXPECT_TRUE(settings.retain_prompts);
  EXPECT_TRUE(settings.retain_tool_calls);
  EXPECT_FALSE(settings.retain_responses);
  EXPECT_FALSE(settings.retain_tool_results);
  EXPECT_EQ(settings.retention_days, 90u);
  EXPECT_FALSE(settings.llm_gateway_enabled);
  // The array form fills members by position, so an empty array leaves each at its default, just
  // as an empty object does.
  EXPECT_EQ(read_ok<TelemetrySettings>("[]").retention_days, 90u);

  // Null is tolerated for the whole settings object but not for a member inside it: a default
  // stands in for a missing key, never for a null. The reported column is that of the last
  // character read, here the final "l" of null.
  EXPECT_EQ(error_of<SessionCreateResponse>(R"({"telemetry_settings":{"capture_mode":null}})"),
            "invalid type: null, expected a string at line 1 column 42");
  EXPECT_EQ(error_of<TelemetrySettings>(R"({"retention_days":null})"),
            "invalid type: null, expected u32 at line 1 column 22");
}

TEST(ThreadInfo, CountsOnlyForThreadsOfMoreThanOneSession) {
  // A total of 1 gives no position, even though the record claims to be the second session.
  EXPECT_FALSE(thread_position(
      read_ok<SessionCreateResponse>(R"({"data":{"id":"s","thread_info":{"position":2,"total_in_thread":1}}})")));
  EXPECT_FALSE(thread_position(read_ok<SessionCreateResponse>(R"({"data":{"id":"s"}})")));
  // The counters are unsigned, so one sum of zero covers all three defaults.
  auto zeros = read_ok<ThreadInfo>("{}");
  EXPECT_EQ(zeros.position + zeros.total_in_thread + zeros.total_compactions_in_thread, 0u);
  EXPECT_EQ(error_of<ThreadInfo>(R"({"position":null})"), "invalid type: null, expected u32 at line 1 column 16");
}

TEST(PlanInfo, BalanceMayBeNegativeButTheAllocationMayNot) {
  // The balance is signed, so an overdrawn account can be read. The allocation is an unsigned
  // 64-bit number, and -1 fails the whole record instead of wrapping to a huge value.
  EXPECT_EQ(read_ok<PlanInfo>(R"({"token_balance":-100})").token_balance, -100);
  EXPECT_EQ(error_of<PlanInfo>(R"({"monthly_allocation":-1})"),
            "invalid value: integer `-1`, expected u64 at line 1 column 24");
}

TEST(CaptureMode, ExactWordsOnly) {
  EXPECT_EQ(capture_mode_from_text("full"), CaptureMode::Full);
  EXPECT_EQ(capture_mode_from_text("minimal"), CaptureMode::Minimal);
  EXPECT_EQ(capture_mode_from_text("structured"), CaptureMode::Structured);
  // Matching is case-sensitive, and an unknown or empty word falls back to Structured without an
  // error. "Full" therefore does not switch on full capture.
  EXPECT_EQ(capture_mode_from_text("Full"), CaptureMode::Structured);
  EXPECT_EQ(capture_mode_from_text(""), CaptureMode::Structured);
  EXPECT_TRUE(is_full_capture("full"));
  EXPECT_FALSE(is_full_capture("FULL"));
}

TEST(Session, FlexibleCostsAndAliases) {
  // A cost may arrive as a number or as text holding a number, and both forms give the same
  // double.
  EXPECT_EQ(read_ok<Session>(R"({"id":"s","cost":1.25})").cost, 1.25);
  EXPECT_EQ(read_ok<Session>(R"({"id":"s","cost":"1.25"})").cost, 1.25);
  EXPECT_EQ(read_ok<Session>(R"({"id":"s","cost":2})").cost, 2.0);
  // Text that is no number becomes a present 0.0, while a boolean or a null leaves the cost
  // absent. Code that tests for presence sees these cases differently.
  EXPECT_EQ(read_ok<Session>(R"({"id":"s","cost":"n/a"})").cost, 0.0);
  EXPECT_FALSE(read_ok<Session>(R"({"id":"s","cost":true})").cost);
  EXPECT_FALSE(read_ok<Session>(R"({"id":"s","cost":null})").cost);

  // `total_turns` fills a member of its own and is not copied into `turns`, so a reader of the
  // record has to look at both.
  auto turns = read_ok<Session>(R"({"id":"s","total_turns":4})");
  EXPECT_EQ(turns.total_turns_alias, 4u);
  EXPECT_FALSE(turns.turns);
  auto both_costs = read_ok<Session>(R"({"id":"s","cost":1,"total_cost":"3"})");
  EXPECT_EQ(both_costs.cost, 1.0);
  EXPECT_EQ(both_costs.total_cost_alias, 3.0);
  // `total_cost` and `_total_cost_alias` are two spellings for one member, so using both counts as
  // a duplicate. The message names the member's own spelling, whichever key was repeated.
  EXPECT_EQ(error_of<Session>(R"({"id":"s","total_cost":1,"_total_cost_alias":2})"),
            "duplicate field `_total_cost_alias` at line 1 column 44");
  EXPECT_EQ(error_of<Session>(R"({"id":"s","total_turns":1,"total_turns":2})"),
            "duplicate field `_total_turns_alias` at line 1 column 39");
}

TEST(Session, RequiredIdAndDates) {
  EXPECT_EQ(error_of<Session>("{}"), "missing field `id` at line 1 column 2");
  EXPECT_EQ(error_of<Session>(R"({"id":null})"), "invalid type: null, expected a string at line 1 column 10");
  // Position decides the member here: the id, a null for the second, then the thread id. The
  // members after the third may be left out.
  EXPECT_EQ(read_ok<Session>(R"(["s",null,"th"])").conversation_thread_id, "th");

  // The offset is accepted without a colon, and output is in UTC: 12:00 at +0200 becomes 10:00Z.
  auto dated = read_ok<Session>(R"({"id":"s","started_at":"2026-01-15T12:00:00+0200"})");
  ASSERT_TRUE(dated.started_at);
  EXPECT_EQ(json::format_rfc3339(*dated.started_at), "2026-01-15T10:00:00Z");
}

TEST(Session, FromAParsedAnswer) {
  auto from_envelope = session_from_answer(nlohmann::json::parse(R"({"data":{"id":"s1"}})"));
  ASSERT_TRUE(from_envelope);
  EXPECT_EQ(from_envelope->id, "s1");
  auto flat = session_from_answer(nlohmann::json::parse(R"({"id":"s1","total_cost":"2.5"})"));
  ASSERT_TRUE(flat);
  EXPECT_EQ(flat->total_cost_alias, 2.5);
  // Once `data` is present, the session is read from it alone, so an empty one fails on the id.
  // The message has no position because the input is an already parsed tree, not text.
  auto empty_data = session_from_answer(nlohmann::json::parse(R"({"data":{}})"));
  ASSERT_FALSE(empty_data);
  EXPECT_EQ(empty_data.error().to_string(), "missing field `id`");

  auto list = sessions_from_value(nlohmann::json::parse(R"([{"id":"a"},{"id":"b"}])"));
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1].id, "b");
}

TEST(References, IdIsRequired) {
  // Only the id is needed in the array form. The message for an empty array still counts all 3
  // members, although one element is enough.
  EXPECT_EQ(read_ok<ProjectRef>(R"(["p1"])").id, "p1");
  EXPECT_EQ(error_of<ProjectRef>("[]"),
            "invalid length 0, expected struct ProjectRef with 3 elements at line 1 column 2");
  EXPECT_EQ(error_of<RepositoryRef>(R"({"name":"r"})"), "missing field `id` at line 1 column 12");
  auto user = read_ok<UserRef>(R"({"id":"u","name":"Ada"})");
  EXPECT_EQ(user.name, "Ada");
  EXPECT_FALSE(user.email);
}

}  // namespace
}  // namespace vantrel::types::api
