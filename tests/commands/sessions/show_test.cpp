// `sessions show`: the header, the analysis (insights preferred), tasks, shares and the JSON.

#include "commands/sessions/show.hpp"

#include "sessions_rig.hpp"

namespace vantrel::testing {}

namespace vantrel::commands::sessions::testing {

// The program's test rig (tests/support, namespace vantrel::testing) answers to testing:: here
// too, so that a test names both alike whichever of them its unit declares first.
using namespace ::vantrel::testing;
namespace {

// Passed whole in one test to show that a full id needs no session list; the other runs use its
// first eight characters.
constexpr std::string_view kId = "abcd1234-0000-0000-0000-000000000001";
constexpr std::string_view kDetailPath = "/api/v1/o1/sessions/abcd1234-0000-0000-0000-000000000001";

// Several values are chosen for their edge cases: a cost sent as the string "0", a summary with
// terminal control characters, and an analysis of its own that gives way to the insights where
// those have a value. The dashboard link stands beside `data`, not inside it.
constexpr std::string_view kDetail = R"({"data":{
  "id":"abcd1234-0000-0000-0000-000000000001","status":"completed","outcome":"success","source":"cli",
  "model":"claude-sonnet-4-20250514","started_at":"2026-02-10T09:15:30Z","ended_at":"2026-02-10T10:17:35Z",
  "input_tokens":1500,"output_tokens":300,"cost":"0","turns":12,"git_branch":"main",
  "summary":"Login \u001b]52;c;eA==\u0007fix","user":{"id":"u1","email":"ada@example.com"},
  "project":{"id":"p1","name":"Web","slug":"web"},"repository":{"id":"r1","name":"acme/web"},
  "analysis_status":"completed","deep_summary":"From the row","efficiency_score":8,
  "subagent_sessions":[{"id":"t1","subagent_type":"Explore","status":"done","total_tokens":2000,"cost":0.5,
    "started_at":"2026-02-10T09:20:00Z","ended_at":"2026-02-10T09:21:00Z",
    "summary":"Read the whole authentication module and its tests"}]},
  "_links":{"dashboard":"http://web.test/acme/sessions/abcd"}})";

// The score comes as a string, there is no efficiency score, and the tips mix shapes: an empty
// string, plain text, objects with `message` or `text`, an object whose `tip` is not text, and a
// bare number.
constexpr std::string_view kInsights = R"({"data":{"analysis_status":"completed",
  "deep_summary":"Line one\r\nLine two\n\nLine four\n","quality_score":"7.26",
  "coaching_tips":["","Use tests",{"message":"Split the PR"},{"tip":3,"text":"Read the logs"},7],"tags":["a"]}})";

// One share for each state: revoked although marked active, expired through a false `is_active`,
// and active because neither field is present.
constexpr std::string_view kShares = R"({"data":[
  {"id":"sh111111-aaaa","revoked_at":"2026-02-01T00:00:00Z","is_active":true,"share_url":"/s/abc",
   "visibility":"public","access_level":"full"},
  {"id":"sh2","is_active":false,"share_url":"https://other.test/s/x"},
  {"id":"sh3"}]})";

class SessionsShow : public SessionsRig {
 protected:
  // The detail, the insights and the shares are three separate requests. The session list is
  // needed only to resolve a short id.
  SessionsShow() {
    one_membership();
    fake.on("GET", std::string(kDetailPath)).reply(200, std::string(kDetail));
    fake.on("GET", std::string(kDetailPath) + "/insights").reply(200, std::string(kInsights));
    fake.on("GET", std::string(kDetailPath) + "/shares").reply(200, std::string(kShares));
    fake.on("GET", std::string(kSessionsPath))
        .reply(200, R"({"data":[{"id":"abcd1234-0000-0000-0000-000000000001"}]})");
  }
};

// Follows the derived values through the whole screen. The session ran from 09:15:30 to 10:17:35,
// which is `1h02m`; it began 2h44m before the fixed clock, shown as `2h ago`; 1500 and 300 tokens
// add up to `1.8k`; a zero cost is a dash.
TEST_F(SessionsShow, EverythingTheServiceKnows) {
  // The analysis text comes from the insights, but the efficiency of 8.0 comes from the session
  // row because the insights have none. 7.26 is rounded to 7.3. The empty tip and the number 7 are
  // skipped. The task text is cut to 40 characters with the ellipsis included.
  EXPECT_EQ(run("sessions show abcd1234 --org acme"),
            "\n"
            "  Session abcd1234-0000-0000-0000-000000000001\n"
            "  Login ]52;c;eA==fix\n"
            "\n"
            "     project  web\n"
            "        repo  acme/web\n"
            "      branch  main\n"
            "        user  ada@example.com\n"
            "     started  2026-02-10 09:15 UTC (2h ago)\n"
            "    duration  1h02m\n"
            "      status  completed (success)\n"
            "     trigger  cli\n"
            "       model  claude-sonnet-4-20250514\n"
            "      tokens  1.8k (1.5k in / 300 out)\n"
            "        cost  -\n"
            "       turns  12\n"
            "   dashboard  http://web.test/acme/sessions/abcd\n"
            "\n"
            "  Analysis\n"
            "    Line one\n"
            "    Line two\n"
            "    \n"
            "    Line four\n"
            "    efficiency 8.0 \u00b7 quality 7.3\n"
            "\n"
            "  Coaching tips\n"
            "    \u2022 Use tests\n"
            "    \u2022 Split the PR\n"
            "    \u2022 Read the logs\n"
            "\n"
            "  Tasks (1)\n"
            "    AGENT    STATUS  DUR  TOKENS  COST   TASK\n"
            "    Explore  done    1m   2.0k    $0.50  Read the whole authentication module an\u2026\n"
            "\n"
            "  Shares (3)\n"
            "    sh111111 revoked public full http://web.test/s/abc\n"
            "    sh2 expired org - https://other.test/s/x\n"
            "    sh3 active org - \n"
            "\n");
}

// Insights and shares are optional: neither an error status nor an unreadable body may end the
// command. Both replies here replace those set up by the fixture.
TEST_F(SessionsShow, FailingExtrasAreLeftOut) {
  fake.on("GET", std::string(kDetailPath) + "/insights").reply_error(500, "down");
  fake.on("GET", std::string(kDetailPath) + "/shares").reply(200, "not json");
  const std::string printed = run("sessions show abcd1234");
  // The row's own analysis, and no share block.
  EXPECT_NE(printed.find("  Analysis\n    From the row\n    efficiency 8.0\n"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("Shares"), std::string::npos);
  const nlohmann::json object = nlohmann::json::parse(run("sessions show abcd1234 --json"));
  // The two gaps look different in the JSON: the insights key is missing, while the shares stay an
  // array, now empty, so that a script can still loop over them.
  EXPECT_FALSE(object.contains("insights"));
  EXPECT_EQ(object["shares"], nlohmann::json::array());
}

// Calls the printer directly with a changing row. A null insights pointer stands for insights that
// could not be had, and the row's own fields are used.
TEST_F(SessionsShow, AnalysisStates) {
  types::api::SessionRow row;
  row.analysis_status = "completed";
  row.efficiency_score = 8.0;
  output::RecordingTerminal plain;
  // Completed without a summary: the scores alone, directly.
  EXPECT_EQ(show::print_analysis(plain, row, nullptr), "    efficiency 8.0\n");
  types::api::SessionInsights insights;
  // The status of the insights overrides the row's, which still says "completed".
  insights.analysis_status = "analyzing";
  EXPECT_EQ(show::print_analysis(plain, row, &insights), "\n  Analysis in progress \u2014 check back shortly.\n");
  // The status is compared exactly, so "Completed" with a capital is an unknown status and prints
  // nothing, as a failed analysis does.
  for (std::string status : {"failed", "Completed"}) {
    insights.analysis_status = status;
    EXPECT_EQ(show::print_analysis(plain, row, &insights), "") << status;
  }
  // Without a status nothing is printed, even though the row still has an efficiency score.
  row.analysis_status.reset();
  EXPECT_EQ(show::print_analysis(plain, row, nullptr), "");
  // Twelve lines of a longer summary; five of more tips; a string is no list of tips.
  row.analysis_status = "completed";
  // With the score gone, the tips follow the summary directly, which lets the check below pin what
  // comes right after the twelfth line.
  row.efficiency_score.reset();
  std::string summary;
  for (int i = 1; i <= 20; ++i) summary += "l" + std::to_string(i) + "\n";
  row.deep_summary = summary;
  row.coaching_tips = nlohmann::json::array({"1", "2", "3", "4", "5", "6", "7"});
  const std::string text = show::print_analysis(plain, row, nullptr);
  // The cut at twelve lines leaves no ellipsis or remark: the blank line and the next heading
  // follow at once.
  EXPECT_NE(text.find("    l12\n\n  Coaching tips\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("l13"), std::string::npos);
  EXPECT_NE(text.find("\u2022 5\n"), std::string::npos);
  EXPECT_EQ(text.find("\u2022 6"), std::string::npos);
  row.coaching_tips = "a tip";
  EXPECT_EQ(show::print_analysis(plain, row, nullptr).find("Coaching"), std::string::npos);
}

// Fifteen tasks leave `task6` to `task15` on the screen, oldest first, while the heading counts
// all fifteen.
TEST_F(SessionsShow, TheLastTenTasksUnderTheCountOfAll) {
  types::api::SessionRow row;
  row.subagent_sessions.emplace();
  for (int i = 1; i <= 15; ++i)
    row.subagent_sessions->push_back({.id = std::to_string(i), .task_name = "task" + std::to_string(i)});
  output::RecordingTerminal plain;
  const std::string text = show::print_tasks(plain, row);
  EXPECT_EQ(text.substr(0, 14), "\n  Tasks (15)\n");
  // The line break in the search text ties the name to the end of its row, so a name that merely
  // starts the same cannot match.
  EXPECT_EQ(text.find("task5\n"), std::string::npos);
  EXPECT_LT(text.find("task6\n"), text.find("task15\n"));
  // The limit of ten belongs to the text view; the JSON carries every task.
  EXPECT_EQ(show::session_json(row, nullptr, {})["tasks"].size(), 15u);
}

TEST_F(SessionsShow, Json) {
  const std::string printed = run("sessions show abcd1234 --json");
  const nlohmann::json object = nlohmann::json::parse(printed);
  EXPECT_EQ(printed.substr(0, 12), "{\n  \"cost\": ");
  // The cost sent as the string "0" becomes a number here, where the text view shows a dash.
  EXPECT_EQ(object["cost"], 0.0);
  // The insights keep their content: the tips are not filtered, line endings stay, and a missing
  // efficiency score is null instead of being taken from the row. Only the quality score changes,
  // from a string to a number.
  EXPECT_EQ(object["insights"].dump(),
            R"({"analysis_status":"completed","coaching_tips":["","Use tests",{"message":"Split the PR"},)"
            R"({"text":"Read the logs","tip":3},7],"deep_summary":"Line one\r\nLine two\n\nLine four\n",)"
            R"("efficiency_score":null,"quality_score":7.26,"tags":["a"]})");
  EXPECT_EQ(object["shares"][0].dump(),
            R"({"access_level":"full","expires_at":null,"id":"sh111111-aaaa","is_active":true,"view_count":null,)"
            R"("visibility":"public"})");
  EXPECT_EQ(object["tasks"][0].dump(),
            R"({"agent":"Explore","cost":0.5,"id":"t1","status":"done","total_tokens":2000,"turns":null})");
  EXPECT_EQ(object["total_tokens"], 1800);
  // Control characters survive in the JSON because its writer escapes them; they are dropped only
  // for the text view.
  EXPECT_EQ(object["summary"], "Login \u001b]52;c;eA==\u0007fix");
  EXPECT_EQ(object["short_summary"], nullptr);
  // Iteration over the object yields sorted keys, so a new field has to be added to the expected
  // list at its alphabetical place.
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"cost", "ended_at", "git_branch", "id", "insights", "model", "outcome",
                                            "project", "repository", "shares", "short_summary", "source", "started_at",
                                            "status", "summary", "tasks", "total_tokens", "turns", "user"}));
}

TEST_F(SessionsShow, ShortIdsAndFullIds) {
  fake.on("GET", std::string(kSessionsPath)).reply(200, R"({"data":[{"id":"ab1"},{"id":"ab2"}]})");
  EXPECT_EQ(failure_of("sessions show ab"),
            "Session id prefix 'ab' is ambiguous (2 matches). Add more characters or pass the full id.");
  // Forgets the list request of the ambiguous lookup, so that the count below covers only the run
  // with the full id.
  fake.clear_requests();
  run("sessions show " + std::string(kId));
  EXPECT_EQ(fake.count("GET", std::string(kSessionsPath)), 0u);
  // A detail failure ends the command before anything is printed.
  fake.on("GET", std::string(kDetailPath)).reply_error(404, "Session not found");
  EXPECT_EQ(failure_of("sessions show " + std::string(kId)), "API error (404): Session not found");
  // `run` empties the record before the command starts, so an empty text means that this failing
  // run wrote nothing.
  EXPECT_EQ(terminal.written, "");
}

}  // namespace
}  // namespace vantrel::commands::sessions::testing
