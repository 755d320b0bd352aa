// `sessions list`: the request it makes, the window, the table and the JSON.

#include "commands/sessions/list.hpp"

#include <sstream>

#include "sessions_rig.hpp"
#include "support/temp_git_repo.hpp"
#include "text/display_width.hpp"

namespace vantrel::testing {}

namespace vantrel::commands::sessions::testing {

// The program's test rig (tests/support, namespace vantrel::testing) answers to testing:: here
// too, so that a test names both alike whichever of them its unit declares first.
using namespace ::vantrel::testing;
namespace {

// Two sessions: one of a user started 20 days before the rig's clock, one 3 hours before it.
constexpr std::string_view kTwoSessions = R"({"data":[
  {"id":"abcd1234-0000-0000-0000-000000000001","status":"completed","source":"cli",
   "model":"claude-sonnet-4-20250514","started_at":"2026-01-21T12:00:00Z","ended_at":"2026-01-21T13:02:05Z",
   "input_tokens":1500,"output_tokens":300,"cost":"1.234","short_summary":"","summary":"Fix the \u001b[31mlogin\u0007 bug",
   "user":{"id":"u1","email":"ada@example.com","name":"Ada Lovelace-Byron-King"}},
  {"id":"ef01","started_at":"2026-02-10T09:00:00Z","cost":0,"total_tokens":12345}
]})";

// The constructor runs one_membership() before each test body, so the bodies pass no organisation
// and still expect acme in the title. A body registers its replies on fake before it calls run(),
// then compares the printed text and the recorded request.
class SessionsList : public SessionsRig {
 protected:
  SessionsList() { one_membership(); }
  // The query of the latest GET on the sessions path, so a test may run several commands and check
  // each in turn. back() needs at least one such request, so call it only after a run that got
  // that far.
  std::string query() const { return fake.requests("GET", std::string(kSessionsPath)).back().query; }
};

// Row one: 12:00:00 to 13:02:05 gives 1h02m, 1500 + 300 tokens give 1.8k, and the cost string
// 1.234 gives $1.23. The name is cut to 15 characters plus the ellipsis. The empty short_summary
// yields to summary, which loses its escape and bell bytes but keeps the printable "[31m". Row two
// shows a dash for each missing value and also for a cost of 0.
TEST_F(SessionsList, TableOfTheOrganisation) {
  fake.on("GET", std::string(kSessionsPath)).reply(200, std::string(kTwoSessions));
  EXPECT_EQ(
      run("sessions list"),
      "Sessions for acme (all projects) (showing up to 25)\n"
      "\n"
      "  ID        USER              STARTED     DUR    TRIGGER  MODEL     TOKENS  COST   STATUS     SUMMARY\n"
      "  abcd1234  Ada Lovelace-By\u2026  2026-01-21  1h02m  cli      sonnet-4  1.8k    $1.23  completed  Fix the "
      "[31mlogin bug\n"
      "  ef01      -                 3h ago      -      -        -         12.3k   -      -          -\n"
      "\n"
      "  vantrel sessions show <id> for detail (short ids work) \u00b7 2 sessions\n");
  EXPECT_EQ(query(), "per_page=25");
  // A user filter leaves the USER column out, and "me" is the signed-in user.
  fake.on("GET", "/api/v1/auth/me")
      .reply(200, R"({"user":{"id":"u 1","email":"ada@example.com","platform_role":"user"}})");
  // The reply still carries a user for the first session, so it is the filter and not missing data
  // that removes the column.
  EXPECT_EQ(run("sessions list --user me --status completed").find("USER"), std::string::npos);
  // The id "u 1" has a blank in it to show that values are form-encoded: it must arrive as u+1.
  EXPECT_EQ(query(), "per_page=25&user_id=u+1&status=completed");
}

TEST_F(SessionsList, WideNamesKeepTheColumnsAlignedAndBidiControlsGo) {
  fake.on("GET", std::string(kSessionsPath)).reply(200, R"({"data":[
    {"id":"a1","started_at":"2026-01-21T12:00:00Z","summary":"evil\u202egnp.exe","user":{"id":"u1","name":"山田太郎"}},
    {"id":"b2","started_at":"2026-01-21T12:00:00Z","summary":"ok","user":{"id":"u2","name":"ＡＢＣ x"}},
    {"id":"c3","started_at":"2026-01-21T12:00:00Z","summary":"ok","user":{"id":"u3","name":"Bob"}}]})");
  const std::string printed = run("sessions list");
  EXPECT_EQ(printed.find("\u202e"), std::string::npos);
  EXPECT_NE(printed.find("evilgnp.exe"), std::string::npos);
  // STARTED and its dates begin at the same terminal column on every line of the table.
  std::vector<std::size_t> columns;
  std::istringstream lines(printed);
  for (std::string line; std::getline(lines, line);) {
    // The header is measured at STARTED and a session row at its date. The title, the blank lines
    // and the footer have neither, give npos and are skipped.
    const std::size_t at = line.find(line.find("STARTED") != std::string::npos ? "STARTED" : "2026-01-21");
    // Byte offsets would differ between rows that line up on screen: 山田太郎 is 12 bytes but eight
    // columns. Hence the width of the text before the match.
    if (at != std::string::npos) columns.push_back(text::display_width(line.substr(0, at)));
  }
  // One header and three rows. This must be an ASSERT, because columns[0] is read below.
  ASSERT_EQ(columns.size(), 4u) << printed;
  for (std::size_t column : columns) EXPECT_EQ(column, columns[0]) << printed;
  // Indent 2, ID 2, gap 2, USER 8, gap 2: column 16.
  EXPECT_EQ(columns[0], 2 + 2 + 2 + 8 + 2u) << "the widest name, 山田太郎, takes eight columns";
}

// The page size is held within 1 to 100: 500 becomes 100 and 0 becomes 1. The title must show the
// clamped number, not the one typed.
TEST_F(SessionsList, PageSizeIsClamped) {
  fake.on("GET", std::string(kSessionsPath)).reply(200, R"({"data":[]})");
  EXPECT_EQ(run("sessions list --limit 500"),
            "Sessions for acme (all projects) (showing up to 100)\n\nNo sessions found.\n");
  EXPECT_EQ(query(), "per_page=100");
  run("sessions list -n 0");
  EXPECT_EQ(query(), "per_page=1");
}

// The fake answers with rows outside the window, so the command has to filter the reply itself.
// "old" is one millisecond too early, "edge" lies exactly on the bound and stays, and "none" has
// no start time and is dropped.
TEST_F(SessionsList, WindowIsSentAndAppliedAgain) {
  fake.on("GET", std::string(kSessionsPath))
      .reply(200, R"({"data":[{"id":"old","started_at":"2026-01-09T23:59:59.999Z"},{"id":"none"},
                              {"id":"edge","started_at":"2026-01-10T00:00:00Z"}]})");
  const std::string printed = run("sessions list --since 2026-01-10");
  EXPECT_EQ(fake.requests("GET", std::string(kSessionsPath)).back().query_param("started_after"),
            "2026-01-10T00:00:00+00:00");
  EXPECT_NE(printed.find("  edge "), std::string::npos) << printed;
  EXPECT_EQ(printed.find("old"), std::string::npos);
  EXPECT_EQ(printed.find("none"), std::string::npos);
  // The footer counts the rows left after filtering, not the three received.
  EXPECT_NE(printed.find("\u00b7 1 sessions\n"), std::string::npos);

  // 36 hours before the rig's noon on 2026-02-10 is midnight on 2026-02-09. The plus of the offset
  // has to travel as %2B, since a bare one would be read as a blank.
  run("sessions list --since 36h");
  EXPECT_EQ(query(), "per_page=25&started_after=2026-02-09T00%3A00%3A00%2B00%3A00");
}

TEST_F(SessionsList, AnUnreadableWindowFailsBeforeAnyRequest) {
  // An unknown unit, a day count that fits 64 bits but overflows once turned into seconds, and a
  // thirteenth month.
  for (std::string window : {"3x", "9223372036854775807d", "2026-13-01"}) {
    EXPECT_EQ(
        failure_of("sessions list --since " + window),
        "Invalid input: Invalid --since value '" + window + "'. Use YYYY-MM-DD or a relative window like 7d, 24h, 2w.");
  }
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_EQ(terminal.written, "");
}

TEST_F(SessionsList, HintsForAnEmptyAnswer) {
  fake.on("GET", std::string(kSessionsPath)).reply(200, R"({"data":[]})");
  // The hint about the window appears only when --since was given; the JSON form prints neither
  // title nor hint, just an empty array.
  EXPECT_EQ(run("sessions list --since 7d"),
            "Sessions for acme (all projects) (showing up to 25)\n\nNo sessions found.\n"
            "  Try a wider --since window, or drop it to see older sessions.\n");
  EXPECT_EQ(run("sessions list --json"), "[]\n");
}

TEST_F(SessionsList, InsideARegisteredRepositoryTheProjectNarrowsTheList) {
  vantrel::testing::TempGitRepo repo;
  repo.add_remote("origin", "git@example.invalid:acme/web.git");
  // Declared after repo, so it is destroyed before it.
  vantrel::testing::ScopedCwd in_repo(repo.path());
  fake.on("POST", "/api/v1/projects/resolve")
      .reply(200, R"({"data":{"matched":true,"organization":{"id":"o1","name":"Acme","slug":"acme"},)"
                  R"("project":{"id":"p 1","name":"Web","slug":"web"}}})");
  fake.on("GET", std::string(kSessionsPath)).reply(200, R"({"data":[]})");
  EXPECT_EQ(run("sessions list"),
            "Sessions for acme/web (showing up to 25)\n\nNo sessions found.\n"
            "  Use --all-projects to search the whole organization.\n");
  EXPECT_EQ(query(), "per_page=25&project_id=p+1");
  EXPECT_EQ(run("sessions list --all-projects"),
            "Sessions for acme (all projects) (showing up to 25)\n\nNo sessions found.\n");
  EXPECT_EQ(query(), "per_page=25");
  // The resolve reply already names the organisation, so neither run asks for the list of them,
  // not even with --all-projects.
  EXPECT_EQ(fake.count("GET", "/api/v1/organizations"), 0u);
}

TEST_F(SessionsList, JsonRows) {
  fake.on("GET", std::string(kSessionsPath)).reply(200, std::string(kTwoSessions));
  const nlohmann::json rows = nlohmann::json::parse(run("sessions list --json"));
  ASSERT_EQ(rows.size(), 2u);
  // Unlike the table, JSON keeps the full id, model and name, and the control characters of the
  // summary as escapes. The cost string becomes a number, the total is the sum 1800, and absent
  // fields are null rather than left out.
  EXPECT_EQ(rows[0].dump(),
            R"({"cost":1.234,"ended_at":"2026-01-21T13:02:05Z","git_branch":null,)"
            R"("id":"abcd1234-0000-0000-0000-000000000001","model":"claude-sonnet-4-20250514","outcome":null,)"
            R"("project":null,"repository":null,"source":"cli","started_at":"2026-01-21T12:00:00Z",)"
            R"("status":"completed","subagent_count":null,"summary":"Fix the \u001b[31mlogin\u0007 bug",)"
            R"("total_tokens":1800,"turns":null,)"
            R"("user":{"email":"ada@example.com","id":"u1","name":"Ada Lovelace-Byron-King"}})");
  // A cost of 0 stays 0 here, though the table prints a dash for it.
  EXPECT_EQ(rows[1]["cost"], 0);
  EXPECT_EQ(rows[1]["summary"], nullptr);
  // Pretty, two blanks, a final line feed.
  EXPECT_EQ(terminal.written.substr(0, 14), "[\n  {\n    \"cos");
  EXPECT_EQ(terminal.written.back(), '\n');
}

TEST_F(SessionsList, RowJsonOfNestedRecordsAndFractions) {
  types::api::SessionRow row;
  row.id = "x";
  row.started_at = json::parse_rfc3339("2026-01-01T00:00:00.120Z").value;
  // JSON has no infinity, so a cost that is not finite must come out as null.
  row.cost = std::numeric_limits<double>::infinity();
  row.project = types::api::ProjectRef{"p1", std::nullopt, "web"};
  row.repository = types::api::RepositoryRef{"r1", std::nullopt};
  // The object is const, and operator[] on a const json requires the key to exist. The null checks
  // below therefore also rely on the keys being written.
  const nlohmann::json object = list::row_to_json(row);
  EXPECT_EQ(object["started_at"], "2026-01-01T00:00:00.120Z");
  EXPECT_EQ(object["cost"], nullptr);
  EXPECT_EQ(object["project"].dump(), R"({"id":"p1","name":null,"slug":"web"})");
  EXPECT_EQ(object["repository"].dump(), R"({"id":"r1","name":null})");
  EXPECT_EQ(object["total_tokens"], 0);
}

}  // namespace
}  // namespace vantrel::commands::sessions::testing
