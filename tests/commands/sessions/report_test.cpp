// `sessions report`: the window and its errors, the four requests, the text and the JSON document.

#include "commands/sessions/report.hpp"

#include <fmt/format.h>

#include "sessions_rig.hpp"
#include "support/temp_git_repo.hpp"

namespace vantrel::testing {}

namespace vantrel::commands::sessions::testing {

// The program's test rig (tests/support, namespace vantrel::testing) answers to testing:: here
// too, so that a test names both alike whichever of them its unit declares first.
using namespace ::vantrel::testing;
namespace {

// The trailing slash matters: route() appends the bare name to it, and analytics_requests() uses
// it as the prefix to match.
constexpr std::string_view kAnalytics = "/api/v1/o1/sessions/analytics/";

// Expected padding is written as sums in the tests, such as 19 + 2 + 3, so that each part of a gap
// stays visible.
std::string blanks(std::size_t n) {
  return std::string(n, ' ');
}

std::string route(std::string_view name) {
  return std::string(kAnalytics) + std::string(name);
}

constexpr std::string_view kSummary =
    R"({"data":{"total_sessions":12,"total_cost":34.567,"success_rate":0.875,"avg_cost_per_session":2.88,)"
    R"("total_tokens":1234567,"avg_turns":6.26}})";

class SessionsReport : public SessionsRig {
 protected:
  // Registers the membership only. The analytics replies are left to each test, because several of
  // them need one of the four to fail.
  SessionsReport() { one_membership(); }

  void summary_answers() { fake.on("GET", route("summary")).reply(200, std::string(kSummary)); }
  // Counts requests to all four analytics routes together and leaves out others, such as the
  // organisation lookup, so a test can tell how far the report got.
  std::size_t analytics_requests() const {
    std::size_t n = 0;
    for (const auto& request : fake.requests()) n += request.path.starts_with(kAnalytics) ? 1 : 0;
    return n;
  }
};

// The start must be strictly earlier than the end, so equal edges (7d and 7d) fail too. With one
// option given, the other edge takes its default: --until 8d ends before the default start seven
// days back, and --since 2026-02-11 begins after the default end on 2026-02-10. A date of the
// right shape that the calendar lacks, 2026-02-30, counts as unreadable.
TEST_F(SessionsReport, WindowErrorsComeBeforeAnyRequest) {
  struct Case {
    std::string line;
    std::string message;
  };
  const std::string unreadable = "Use YYYY-MM-DD or a relative window like 7d, 24h, 2w.";
  for (const Case& c : std::vector<Case>{
           {"--week --since 2d", "--week and --since are mutually exclusive. Use one or the other."},
           {"--since 7d --until 7d", "--since must be earlier than --until."},
           {"--until 8d", "--since must be earlier than --until."},
           {"--until 2026-02-03", "--since must be earlier than --until."},
           {"--since 2026-02-11", "--since must be earlier than --until."},
           {"--since 3x", "Invalid --since value '3x'. " + unreadable},
           {"--until 9223372036854775807d", "Invalid --until value '9223372036854775807d'. " + unreadable},
           {"--since 2026-02-30", "Invalid --since value '2026-02-30'. " + unreadable},
       }) {
    EXPECT_EQ(failure_of("sessions report " + c.line), "Invalid input: " + c.message) << c.line;
  }
  // Checked once after the loop, so it covers every case: none may send a request or print
  // anything.
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_EQ(terminal.written, "");
}

TEST_F(SessionsReport, WindowEdges) {
  const format::Instant now = json::parse_rfc3339(kNow).value;
  // The qualified name is needed: inside this test, plain SessionsReport means the fixture and not
  // the command's arguments. The fixed instant makes relative edges repeatable.
  auto window = [&](commands::sessions::SessionsReport args) { return report::report_window(args, now); };
  // No option: the last seven days.
  report::Window w = window({});
  EXPECT_EQ(report::window_date(w.start), "2026-02-03");
  EXPECT_EQ(report::window_date(w.end), "2026-02-10");
  // --week with --until 2d: start seven days back, end two days back.
  w = window({.week = true, .until = "2d"});
  EXPECT_EQ(report::window_date(w.start), "2026-02-03");
  EXPECT_EQ(report::window_date(w.end), "2026-02-08");
  // Both edges count back from the same instant, so the distance is 7 - 2 = 5 whole days, not
  // merely five dates apart.
  EXPECT_EQ(w.end.unix_seconds() - w.start.unix_seconds(), 5 * 86400);
}

// Walks all sections of the text with one row or more each. Rates and shares differ in scale:
// success_rate 0.5 is a fraction and prints as 50%, while percentage 86.76 is already in percent
// and prints as 86.8%. The long agent name is cut to 27 characters plus the ellipsis, and an entry
// without dimension_value is called unknown.
TEST_F(SessionsReport, TextReportOfTheOrganisation) {
  summary_answers();
  fake.on("GET", route("by-agent"))
      .reply(200, R"({"data":[{"agent_name":"general-purpose-with-a-very-long-agent-name","session_count":7,)"
                  R"("success_rate":0.5,"total_cost":3.456,"avg_cost":0.49,"avg_turns":4}]})");
  fake.on("GET", route("cost-breakdown"))
      .reply(200, R"({"data":{"breakdown":[{"dimension_value":"web","total_cost":30,"percentage":86.76},)"
                  R"({"total_cost":4.5,"percentage":13.24}]}})");
  // The largest cost, 10, fills the 20 cells of the bar. 0.01 would come to 0.02 of a cell but
  // still gets one block, so that a small cost differs from none; 0 gets no block. The first date
  // carries a time, which the report cuts off.
  fake.on("GET", route("timeseries"))
      .reply(200, R"({"data":[{"date":"2026-02-08T00:00:00Z","session_count":3,"total_cost":10},)"
                  R"({"date":"2026-02-09","session_count":1,"total_cost":0.01},)"
                  R"({"date":"2026-02-10","session_count":0,"total_cost":0}]})");
  const std::string printed = run("sessions report --org acme");
  const std::string block = "\u2588";
  std::string twenty;
  for (int i = 0; i < 20; ++i) twenty += block;
  EXPECT_EQ(printed,
            "\n"
            "  Session report acme (all projects) (2026-02-03 \u2192 2026-02-10)\n"
            "\n"
            "        sessions  12\n"
            "      total cost  $34.57\n"
            "   avg / session  $2.88\n"
            "          tokens  1.2M\n"
            "    success rate  88%\n"
            "       avg turns  6.3\n"
            "\n"
            "  Cost trend\n"
            "    2026-02-08  " +
                twenty + blanks(4) + "$10.00  3 sessions\n" + "    2026-02-09  " + block + blanks(19 + 2 + 3) +
                "$0.01  1 sessions\n" + "    2026-02-10  " + blanks(20 + 2 + 3) + "$0.00  0 sessions\n" +
                "\n"
                "  Top agents\n"
                "    AGENT                         RUNS  SUCCESS  COST   AVG\n"
                "    general-purpose-with-a-very\u2026  7     50%      $3.46  $0.49\n"
                "\n"
                "  Busiest projects\n"
                "    NAME     COST    SHARE\n"
                "    web      $30.00  86.8%\n"
                "    unknown  $4.50   13.2%\n"
                "\n");
  // All four requests carry the same two dates without a time. Two of them append a parameter: the
  // breakdown its dimension, the series its interval.
  const std::string dates = "start_date=2026-02-03&end_date=2026-02-10";
  EXPECT_EQ(fake.requests("GET", route("summary")).at(0).query, dates);
  EXPECT_EQ(fake.requests("GET", route("by-agent")).at(0).query, dates);
  EXPECT_EQ(fake.requests("GET", route("cost-breakdown")).at(0).query, dates + "&dimension=project");
  EXPECT_EQ(fake.requests("GET", route("timeseries")).at(0).query, dates + "&interval=daily");
  EXPECT_EQ(fake.requests("GET", route("summary")).at(0).header("Authorization"), "Bearer tok");
}

// Only the summary is required. A refused or failing agent or trend request becomes one
// "unavailable" line, whether the status is 403 or 500, and the command still succeeds. A
// breakdown without entries just loses its section.
TEST_F(SessionsReport, OptionalSectionsMayFail) {
  summary_answers();
  fake.on("GET", route("by-agent")).reply_error(403, "plan");
  fake.on("GET", route("cost-breakdown")).reply(200, R"({"data":{}})");
  fake.on("GET", route("timeseries")).reply(500, "oops");
  const std::string printed = run("sessions report");
  EXPECT_NE(printed.find("\n\n  Cost trend unavailable (requires the advanced analytics plan).\n"), std::string::npos);
  EXPECT_NE(printed.find("\n\n  Agent stats unavailable (requires the advanced analytics plan).\n\n"),
            std::string::npos);
  EXPECT_EQ(printed.find("Busiest"), std::string::npos);
  const nlohmann::json document = nlohmann::json::parse(run("sessions report --json"));
  // In JSON a failed section keeps its key with an empty array, so a reader of the document finds
  // the same keys either way.
  EXPECT_EQ(document["by_agent"], nlohmann::json::array());
  EXPECT_EQ(document["timeseries"], nlohmann::json::array());
  // The extra parentheses are needed: the preprocessor would otherwise split the macro's arguments
  // at the commas inside the braces.
  EXPECT_EQ(document["cost_breakdown"],
            (nlohmann::json{{"dimension", "project"}, {"entries", nlohmann::json::array()}}));

  // A breakdown whose entries do not read counts as failed; an empty series prints nothing.
  fake.on("GET", route("cost-breakdown")).reply(200, R"({"data":{"breakdown":[{"total_cost":"x"}]}})");
  fake.on("GET", route("timeseries")).reply(200, R"({"data":[]})");
  const std::string second = run("sessions report");
  // Covers the heading and the "unavailable" line at once, since both contain these words. An
  // answer with no points is not a failure and must print neither.
  EXPECT_EQ(second.find("Cost trend"), std::string::npos);
  EXPECT_EQ(second.find("Busiest"), std::string::npos);
}

// The summary is asked for first, and its failure must stop the other three requests. The cases
// are a reply with status 200 whose count is a string, and then a plain 503.
TEST_F(SessionsReport, AFailingSummaryEndsTheCommandWithNothingPrinted) {
  fake.on("GET", route("by-agent")).reply(200, R"({"data":[]})");
  fake.on("GET", route("timeseries")).reply(200, R"({"data":[]})");
  fake.on("GET", route("summary")).reply(200, R"({"data":{"total_sessions":"many"}})");
  EXPECT_NE(failure_of("sessions report").find("Failed to decode API response"), std::string::npos);
  EXPECT_EQ(terminal.written, "");
  bool logged = false;
  // The decode failure must also leave a trace in the debug log, in addition to the error the user
  // sees.
  for (const std::string& line : debug_lines) logged |= line.find("Failed to decode response") != std::string::npos;
  EXPECT_TRUE(logged);
  // Just the summary request. Any of the other three being sent would raise this count.
  EXPECT_EQ(analytics_requests(), 1u);
  fake.on("GET", route("summary")).reply(503, "down");
  EXPECT_FALSE(failure_of("sessions report").empty());
  EXPECT_EQ(terminal.written, "");
}

// A resolved project changes three things: the title becomes acme/web, each query gains
// project_id, and the breakdown goes by user under the heading "Busiest teammates", as a split by
// project would have a single entry.
TEST_F(SessionsReport, ProjectScopeAndJson) {
  vantrel::testing::TempGitRepo repo;
  repo.add_remote("origin", "git@example.invalid:acme/web.git");
  vantrel::testing::ScopedCwd in_repo(repo.path());
  fake.on("POST", "/api/v1/projects/resolve")
      .reply(200, R"({"data":{"matched":true,"organization":{"id":"o1","name":"Acme","slug":"acme"},)"
                  R"("project":{"id":"p 1","name":"Web","slug":"web"}}})");
  summary_answers();
  fake.on("GET", route("by-agent")).reply(200, R"({"data":[]})");
  fake.on("GET", route("cost-breakdown"))
      .reply(200, R"({"data":{"breakdown":[{"dimension_value":"ada","total_cost":1,"percentage":100}]}})");
  fake.on("GET", route("timeseries"))
      .reply(200, R"({"data":[{"date":"2026-02-09","session_count":1,"total_cost":1}]})");

  // A date and a relative value may be mixed: 1d before 2026-02-10 ends the window on 2026-02-09.
  const std::string printed = run("sessions report --since 2026-02-01 --until 1d");
  EXPECT_NE(printed.find("  Session report acme/web (2026-02-01 \u2192 2026-02-09)\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("\n  Busiest teammates\n    NAME  COST   SHARE\n    ada   $1.00  100.0%\n"), std::string::npos)
      << printed;
  // back() picks the request of the latest run, so this check has to come before the next run()
  // below. The project comes first in the query and the dimension last.
  EXPECT_EQ(fake.requests("GET", route("cost-breakdown")).back().query,
            "project_id=p+1&start_date=2026-02-01&end_date=2026-02-09&dimension=user");

  const nlohmann::json document = nlohmann::json::parse(run("sessions report --json"));
  EXPECT_EQ(document["range"], (nlohmann::json{{"end", "2026-02-10"}, {"start", "2026-02-03"}}));
  EXPECT_EQ(document["scope"], (nlohmann::json{{"org", "acme"}, {"project", "web"}}));
  EXPECT_EQ(document["summary"]["total_sessions"], 12);
  EXPECT_EQ(document["cost_breakdown"]["dimension"], "user");
  EXPECT_EQ(document["cost_breakdown"]["entries"].at(0)["dimension_value"], "ada");
  EXPECT_EQ(document["timeseries"].at(0)["date"], "2026-02-09");

  // --all-projects in the same repository: no project, the project dimension.
  const nlohmann::json all = nlohmann::json::parse(run("sessions report --json --all-projects"));
  EXPECT_EQ(all["scope"]["project"], nullptr);
  EXPECT_EQ(all["cost_breakdown"]["dimension"], "project");
  // No project_id may remain once --all-projects is given, although the directory still resolves
  // to a project.
  EXPECT_EQ(fake.requests("GET", route("summary")).back().query, "start_date=2026-02-03&end_date=2026-02-10");
}

// The --json document byte for byte: keys in byte order at every level, two spaces per level,
// numbers as the report has always printed them (an exponent with a sign and at least two
// digits, 0.0001 written out, a whole float keeping ".0"), escapes.
TEST_F(SessionsReport, JsonDocumentBytes) {
  // The session count is the largest unsigned 64-bit value, which neither a signed integer nor a
  // double could hold exactly. The costs and rates sit on both sides of the switch to an exponent:
  // 0.0001 is written out, 0.00001 becomes 1e-05. The integer 3 lands in a float field and prints
  // as 3.0.
  fake.on("GET", route("summary"))
      .reply(200, R"({"data":{"total_sessions":18446744073709551615,"total_cost":1e16,"success_rate":0.00001,)"
                  R"("avg_cost_per_session":0.0001,"total_tokens":0,"avg_turns":3}})");
  fake.on("GET", route("by-agent"))
      .reply(200, R"({"data":[{"agent_name":"q\"\\\u0001\u007f \u00e9 \ud83d\ude00","session_count":2,)"
                  R"("success_rate":0.30000000000000004,"total_cost":1e300,"avg_cost":5e-324,"avg_turns":-0.0},)"
                  R"({"agent_name":"b"}]})");
  // A missing category and a null dimension_value both print as null; the word unknown belongs to
  // the text report alone.
  fake.on("GET", route("cost-breakdown"))
      .reply(200,
             R"({"data":{"breakdown":[{"dimension_value":null,"total_cost":123456789012345.6,)"
             R"("percentage":1e21,"category":"c"},{"dimension_value":"ada","total_cost":1e15,"percentage":1e-7}]}})");
  fake.on("GET", route("timeseries"))
      .reply(200, R"({"data":[{"date":"2026-02-09","session_count":1,"total_cost":1.7976931348623157e308}]})");
  // Compared as text, because parsing would hide key order, indentation and number format. A hex
  // escape in a C++ literal swallows all hex digits that follow it, so keep a blank, quote or
  // backslash after \x7F and \xA9 when editing the name.
  EXPECT_EQ(run("sessions report --json"),
            "{\n"
            "  \"by_agent\": [\n"
            "    {\n"
            "      \"agent_name\": \"q\\\"\\\\\\u0001\x7F \xC3\xA9 \xF0\x9F\x98\x80\",\n"
            "      \"avg_cost\": 5e-324,\n"
            "      \"avg_turns\": -0.0,\n"
            "      \"session_count\": 2,\n"
            "      \"success_rate\": 0.30000000000000004,\n"
            "      \"total_cost\": 1e+300\n"
            "    },\n"
            "    {\n"
            "      \"agent_name\": \"b\",\n"
            "      \"avg_cost\": 0.0,\n"
            "      \"avg_turns\": 0.0,\n"
            "      \"session_count\": 0,\n"
            "      \"success_rate\": 0.0,\n"
            "      \"total_cost\": 0.0\n"
            "    }\n"
            "  ],\n"
            "  \"cost_breakdown\": {\n"
            "    \"dimension\": \"project\",\n"
            "    \"entries\": [\n"
            "      {\n"
            "        \"category\": \"c\",\n"
            "        \"dimension_value\": null,\n"
            "        \"percentage\": 1e+21,\n"
            "        \"total_cost\": 123456789012345.6\n"
            "      },\n"
            "      {\n"
            "        \"category\": null,\n"
            "        \"dimension_value\": \"ada\",\n"
            "        \"percentage\": 1e-07,\n"
            "        \"total_cost\": 1e+15\n"
            "      }\n"
            "    ]\n"
            "  },\n"
            "  \"range\": {\n"
            "    \"end\": \"2026-02-10\",\n"
            "    \"start\": \"2026-02-03\"\n"
            "  },\n"
            "  \"scope\": {\n"
            "    \"org\": \"acme\",\n"
            "    \"project\": null\n"
            "  },\n"
            "  \"summary\": {\n"
            "    \"avg_cost_per_session\": 0.0001,\n"
            "    \"avg_turns\": 3.0,\n"
            "    \"success_rate\": 1e-05,\n"
            "    \"total_cost\": 1e+16,\n"
            "    \"total_sessions\": 18446744073709551615,\n"
            "    \"total_tokens\": 0\n"
            "  },\n"
            "  \"timeseries\": [\n"
            "    {\n"
            "      \"date\": \"2026-02-09\",\n"
            "      \"session_count\": 1,\n"
            "      \"total_cost\": 1.7976931348623157e+308\n"
            "    }\n"
            "  ]\n"
            "}\n");
}

// Only the last 14 points are printed, days 7 to 20, but the bars are scaled by the largest cost
// of all 20. That is the 100 of day 3, which is itself not shown.
TEST(SessionsReportTrend, FourteenOfTwentyShownOnTheScaleOfAll) {
  std::vector<types::api::TimeseriesPoint> series;
  for (int day = 1; day <= 20; ++day) {
    series.push_back({fmt::format("2026-01-{:02}", day), 1, day == 3 ? 100.0 : (day == 20 ? 50.0 : 0.5)});
  }
  // Index 10 is day 11, a shown day, to check that a zero cost has an empty bar.
  series[10].total_cost = 0;
  output::RecordingTerminal plain;
  const std::string text = report::print_cost_trend(plain, series);
  EXPECT_EQ(text.find("2026-01-06"), std::string::npos);
  // 0.5 of 100 is a tenth of a cell and is raised to one block; the blank after it rules out a
  // second.
  EXPECT_NE(text.find("    2026-01-07  \u2588 "), std::string::npos) << text;
  EXPECT_NE(text.find("    2026-01-11  " + blanks(20 + 2 + 3) + "$0.00  1 sessions\n"), std::string::npos) << text;
  std::string ten;
  for (int i = 0; i < 10; ++i) ten += "\u2588";
  // 50 of 100 gives 10 of 20 blocks. Scaled by the shown days alone, day 20 would be the largest
  // and fill the bar.
  EXPECT_NE(text.find("    2026-01-20  " + ten + blanks(10 + 2 + 2) + "$50.00  1 sessions\n"), std::string::npos)
      << text;
}

}  // namespace
}  // namespace vantrel::commands::sessions::testing
