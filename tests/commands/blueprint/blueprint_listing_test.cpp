// The blueprint context, the shared renderers and `blueprint list`, `show` and `tasks`.

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "commands/blueprint/context.hpp"
#include "commands/blueprint/renderers.hpp"
#include "commands/repo_rig.hpp"

namespace vantrel::commands::blueprint {
namespace {

using Json = nlohmann::json;

// The list request for organization o1 and project p1. `blueprint list` reads it, and so does
// select_blueprint when `blueprint tasks` is given no blueprint, so a reply set here steers both.
const std::string kBlueprints = "/api/v1/o1/projects/p1/blueprints";

// Holds only the three members every list entry here needs. Members of extra are merged at the top
// level and win over these, so a nested object such as progress is set whole, not merged member by
// member.
Json summary(std::string id, std::string status, Json extra = Json::object()) {
  Json b = {{"id", id}, {"name", "Plan " + id}, {"status", status}};
  b.update(extra);
  return b;
}

// Sets no status on purpose: a task built without extra shows what the renderers print when the
// service leaves the status out.
Json task(std::string id, Json extra = Json::object()) {
  Json t = {{"id", id}, {"name", "Task " + id}};
  t.update(extra);
  return t;
}

// gtest builds a new fixture object for each test, so replies, requests and terminal text held in
// the rig do not carry over from one test to the next.
class Blueprints : public testing::RepoRig {};

// ---- renderers --------------------------------------------------------------------------------

TEST(BlueprintRenderers, ProgressBarFillsTheNearestCellAndColoursByPercentage) {
  output::RecordingTerminal terminal;
  terminal.look.escapes = true;
  struct Case {
    double percentage;
    unsigned filled;
    std::string colour;  // the escape that opens the bar
  };
  // The cases sit on both sides of each step. Ten cells stand for 100 percent, rounded to the
  // nearest: 4.9 gives 0 and 5 gives 1, 94.9 gives 9 and 99.9 gives 10. The colour follows the
  // unrounded percentage, so 79.9 and 80 both fill 8 cells but are yellow and green. Values
  // outside 0 to 100 are held to 0 or 10 cells, and NaN counts as 0.
  const std::vector<Case> cases = {{0, 0, "\x1b[31m"},    {4.9, 0, "\x1b[31m"},   {5, 1, "\x1b[31m"},
                                   {44.9, 4, "\x1b[33m"}, {45, 5, "\x1b[33m"},    {79.9, 8, "\x1b[33m"},
                                   {80, 8, "\x1b[32m"},   {99.9, 10, "\x1b[32m"}, {94.9, 9, "\x1b[32m"},
                                   {150, 10, "\x1b[32m"}, {-20, 0, "\x1b[31m"},   {std::nan(""), 0, "\x1b[31m"}};
  for (const Case& c : cases) {
    EXPECT_EQ(filled_cells(c.percentage), c.filled) << c.percentage;
    // The ten cells must appear as one unbroken run, so an escape placed between the filled and
    // the empty part would fail the search below.
    std::string cells;
    for (unsigned i = 0; i < 10; ++i) cells += i < c.filled ? "█" : "░";
    const std::string bar = progress_bar(terminal, c.percentage);
    EXPECT_TRUE(bar.starts_with(c.colour)) << c.percentage;
    EXPECT_NE(bar.find(cells), std::string::npos) << c.percentage;
  }
  // Without escapes the whole string is compared, so nothing but the cells may be left: 30 percent
  // is 3 full and 7 empty.
  terminal.look.escapes = false;
  EXPECT_EQ(progress_bar(terminal, 30), "███░░░░░░░");
}

TEST(BlueprintRenderers, StatusBadgeColoursByTheExactStatus) {
  output::RecordingTerminal terminal;
  terminal.look.escapes = true;
  EXPECT_EQ(status_badge(terminal, "draft"), "\x1b[33m[draft]\x1b[0m");
  EXPECT_EQ(status_badge(terminal, "active"), "\x1b[32m[active]\x1b[0m");
  EXPECT_EQ(status_badge(terminal, "completed"), "\x1b[1;32m[completed]\x1b[0m");
  // The match is case-sensitive: a capital A already makes the status an unknown one, shown in
  // grey with its text unchanged.
  EXPECT_EQ(status_badge(terminal, "Active"), "\x1b[90m[Active]\x1b[0m");
  // The escape byte inside the status is dropped and its printable rest `[2J` stays, so text from
  // the service cannot clear the screen while the badge's own colours still work.
  EXPECT_EQ(status_badge(terminal, "x\x1b[2J"), "\x1b[90m[x[2J]\x1b[0m");
}

TEST(BlueprintRenderers, EscapePathSegmentWritesCodePoints) {
  // Escapes are made from code points, not from UTF-8 bytes: é is U+00E9 and becomes %E9 rather
  // than %C3%A9, and the three bytes of U+20AC become %20AC, with four digits. Dots and slashes
  // are escaped too, while the underscore is kept.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"in_progress", "in_progress"}, {"a b", "a%20b"}, {"caf\xc3\xa9", "caf%E9"},
      {"\xe2\x82\xac", "%20AC"},      {"", ""},         {"../x", "%2E%2E%2Fx"}};
  for (const auto& [text, escaped] : cases) EXPECT_EQ(escape_path_segment(text), escaped) << text;
}

TEST(BlueprintRenderers, GeneratedPreviewTakesOnlyMembersOfTheRightType) {
  output::RecordingTerminal terminal;
  // Members of the wrong type are treated as absent, but their elements still count. The number 7
  // is a task named `?` and the string "odd" is an epic without tasks, giving 3 epics and 5 tasks.
  // Only 90 and 60 enter the estimate, 150 minutes or 2.5 hours; the fractional 30.5 and the
  // negative -5 are neither added nor shown.
  print_generated_preview(terminal, Json::parse(R"({"name": "Auth", "description": "Sign-in", "epics": [
      {"name": "Backend", "tasks": [{"name": "Tokens", "priority": "high", "estimated_minutes": 90},
                                    {"name": "Keys", "estimated_minutes": 30.5}, 7]},
      {"tasks": [{"name": "Login", "estimated_minutes": 60}, {"estimated_minutes": -5}]},
      "odd"]})"));
  EXPECT_EQ(terminal.written,
            "\n  Blueprint: Auth\n  Sign-in\n\n"
            "  3 epics, 5 tasks, ~2.5 hours estimated\n\n"
            "  Epic 1: Backend (3 tasks)\n    ○ Tokens [high] (~90min)\n    ○ Keys [medium]\n    ○ ? [medium]\n\n"
            "  Epic 2: ? (2 tasks)\n    ○ Login [medium] (~60min)\n    ○ ? [medium]\n\n"
            "  Epic 3: ? (0 tasks)\n\n");
  terminal.written.clear();
  // A value that is no object at all still prints a heading, with the fallback name and no line of
  // counts.
  print_generated_preview(terminal, Json::array());
  EXPECT_EQ(terminal.written, "\n  Blueprint: Unnamed\n\n");
}

// ---- context ------------------------------------------------------------------------------------

TEST_F(Blueprints, WithoutATokenAndNoTerminalNothingRuns) {
  // The missing token must stop the command before any request is sent, and with no terminal to
  // ask at, before any question is put.
  home.unset_env("VANTREL_TOKEN");
  EXPECT_EQ(failure_of("blueprint list").kind(), AppError::Kind::NotAuthenticated);
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_TRUE(terminal.questions.empty());
}

TEST_F(Blueprints, AnUnregisteredRepositoryIsProjectNotFound) {
  // The reply carries a full organization and project, so it is the matched flag alone that leads
  // to this error.
  fake.on("POST", "/api/v1/projects/resolve")
      .reply(200, R"({"data": {"matched": false, "organization": {"id": "o1", "name": "A", "slug": "a"},
                               "project": {"id": "p1", "name": "P", "slug": "p"}}})");
  EXPECT_EQ(failure_of("blueprint list").message(),
            "Project not found: Repository 'acme/app' is not registered. Run `vantrel code` in this repo to register "
            "it (you'll be prompted), then retry.");
  EXPECT_EQ(fake.requests("POST", "/api/v1/projects/resolve").at(0).json()["repository_name"], "acme/app");
  // Setting the same route again replaces its reply. Here the flag is true but no organization
  // comes with it, which is a separate error with its own text.
  fake.on("POST", "/api/v1/projects/resolve").reply(200, R"({"data": {"matched": true}})");
  EXPECT_EQ(failure_of("blueprint list").message(),
            "Project not found: Could not determine organization for this repository.");
}

TEST_F(Blueprints, SelectBlueprintPrefersActiveThenDraftThenTheFirst) {
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json::array({summary("a", "draft"), summary("b", "active"), summary("c", "draft")}), "b"},
      {Json::array({summary("a", "completed"), summary("b", "draft"), summary("c", "draft")}), "b"},
      {Json::array({summary("a", "completed")}), "a"},
  };
  // The command context lives only inside the lambda, so the resolved context and its client must
  // remain usable after it is gone.
  const BlueprintContext blueprints = [this] {
    CommandContext run_context = context();
    return resolve_context(run_context);
  }();
  // An active entry wins even behind a draft; of two drafts the earlier one wins, ahead of a
  // completed entry listed before both; with neither status the first entry is taken.
  for (const auto& [listed, id] : cases) {
    fake.on("GET", kBlueprints).reply_json(200, {{"data", listed}});
    EXPECT_EQ(select_blueprint(*blueprints.client, "o1", "p1").id, id);
  }
  // An empty list has no first entry to fall back on, so the call throws instead of returning an
  // empty record.
  fake.on("GET", kBlueprints).reply(200, R"({"data": []})");
  EXPECT_THROW(select_blueprint(*blueprints.client, "o1", "p1"), AppError);
}

TEST_F(Blueprints, RepoToplevelFromASubdirectoryAndOutside) {
  std::filesystem::create_directories(repo.path() / "a/b");
  {
    vantrel::testing::ScopedCwd inside{repo.path() / "a/b"};
    // Both sides are made canonical because the temporary directory may be reached through a
    // symbolic link, and the two spellings of one path would then differ.
    EXPECT_EQ(std::filesystem::canonical(repo_toplevel()), std::filesystem::canonical(repo.path()));
  }
  vantrel::testing::TempDir outside{"vantrel-outside"};
  // Declared after the directory it enters, so it is destroyed first, before the directory object.
  // Outside a repository the top level falls back to the current directory.
  vantrel::testing::ScopedCwd elsewhere{outside.path()};
  EXPECT_EQ(repo_toplevel(), std::filesystem::current_path());
}

// ---- list -------------------------------------------------------------------------------------------

TEST_F(Blueprints, ListShowsEachBlueprintWithItsProgress) {
  // Exactly 80 characters is the longest description shown whole. One more, as in b2, cuts it to
  // 77 characters plus three dots, 80 again.
  const std::string eighty(80, 'd');
  // b1 has only counts, so 3 of 10 is worked out as 30%. b2 has a progress object, whose
  // percentage is used as sent: 99.9 is not corrected to the 25 that 1 of 4 would give, fills all
  // ten cells by rounding, yet prints as 99%. b3 has neither and shows zeros. The creator line
  // uses the email only, so Bob, who has just a name, is "unknown".
  fake.on("GET", kBlueprints)
      .reply_json(200, {{"data",
                         {summary("b1", "active",
                                  {{"description", eighty},
                                   {"task_count", 10},
                                   {"completed_task_count", 3},
                                   {"created_by", {{"id", "u"}, {"email", "ann@example.com"}}},
                                   {"epic_count", 2}}),
                          summary("b2", "draft",
                                  {{"description", eighty + "é"},
                                   {"progress", {{"total", 4}, {"completed", 1}, {"percentage", 99.9}}},
                                   {"created_by", {{"id", "u"}, {"name", "Bob"}}}}),
                          summary("b3", "archived")}}});
  EXPECT_EQ(run("--no-color blueprint list"),
            "\n  Blueprints for App\n\n"
            "    Plan b1 [active]\n    " +
                eighty +
                "\n    ███░░░░░░░ 3/10 tasks (30%)\n"
                "    Created by ann@example.com • 2 epics\n\n"
                "    Plan b2 [draft]\n    " +
                std::string(77, 'd') +
                "...\n    ██████████ 1/4 tasks (99%)\n"
                "    Created by unknown • 0 epics\n\n"
                "    Plan b3 [archived]\n    ░░░░░░░░░░ 0/0 tasks (0%)\n    Created by unknown • 0 epics\n\n");
}

TEST_F(Blueprints, ListWithoutBlueprintsAsTextAndAsJson) {
  fake.on("GET", kBlueprints).reply(200, R"({"data": []})");
  EXPECT_EQ(run("--no-color blueprint list"),
            "\n  i No blueprints found for App\n  → Create one with vantrel blueprint create or in the dashboard.\n\n");
  // With --json an empty result is still a valid document, and the hint for people is left out.
  EXPECT_EQ(run("blueprint list --json"), "[]\n");
  fake.on("GET", kBlueprints).reply_json(200, {{"data", {summary("b1", "active")}}});
  const Json listed = Json::parse(run("blueprint list --json"));
  EXPECT_EQ(listed.at(0).at("id"), "b1");
  // A member the service did not send is written as null rather than dropped, so readers of the
  // JSON can rely on the key.
  EXPECT_TRUE(listed.at(0).at("description").is_null());
}

// ---- show -------------------------------------------------------------------------------------------

TEST_F(Blueprints, ShowListsEpicsWithTaskIconsAndAssignees) {
  // The counts come from different places. The blueprint line uses its own 2 of 4, although six
  // tasks are listed. Epic e1 has no task_count, so its six tasks are counted, while e2 reports 3
  // but lists none and shows both "0/3" and "No tasks". A missing status reads as pending, an
  // unknown one keeps its text with the pending icon, and an assignee's name goes before the
  // email.
  fake.on("GET", "/api/v1/o1/blueprints/bp1")
      .reply_json(200, {{"data",
                         {{"id", "bp1"},
                          {"name", "Auth"},
                          {"status", "completed"},
                          {"description", "All of it"},
                          {"task_count", 4},
                          {"completed_task_count", 2},
                          {"epics",
                           {{{"id", "e1"},
                             {"name", "Backend"},
                             {"completed_task_count", 1},
                             {"tasks",
                              {task("t1", {{"status", "completed"}}),
                               task("t2", {{"status", "in_progress"},
                                           {"assigned_to", {{"id", "u"}, {"email", "a@x"}, {"name", "Ann"}}}}),
                               task("t3", {{"status", "blocked"}}), task("t4", {{"status", "skipped"}}), task("t5"),
                               task("t6", {{"status", "weird"}})}}},
                            {{"id", "e2"}, {"name", "Empty"}, {"task_count", 3}}}}}}});
  EXPECT_EQ(run("--no-color blueprint show bp1"),
            "\n  Blueprint: Auth [completed]\n  All of it\n\n  Progress: █████░░░░░ 2/4 tasks (50%)\n\n"
            "  Epic 1: Backend (1/6 tasks)\n"
            "    ✓ Task t1 [completed]\n    → Task t2 [in_progress] ~ Ann\n    ⊘ Task t3 [blocked]\n"
            "    – Task t4 [skipped]\n    ○ Task t5 [pending]\n    ○ Task t6 [weird]\n\n"
            "  Epic 2: Empty (0/3 tasks)\n    i No tasks\n\n");
  fake.on("GET", "/api/v1/o1/blueprints/bp2")
      .reply_json(200, {{"data", {{"id", "bp2"}, {"name", "Bare"}, {"status", "draft"}}}});
  EXPECT_TRUE(run("--no-color blueprint show bp2").ends_with("(0%)\n\n  i No epics defined yet.\n"));
  // Missing epics become an empty array in the JSON, not null.
  EXPECT_EQ(Json::parse(run("blueprint show bp2 --json")).at("epics"), Json::array());
}

TEST_F(Blueprints, AnIdWithSlashesAndDotsStaysOneSegment) {
  // The slashes of the id are escaped, so it cannot climb to another path of the service. The dots
  // stay as they are, unlike in escape_path_segment.
  fake.on("GET", "/api/v1/o1/blueprints/..%2F..%2Fadmin")
      .reply_json(200, {{"data", {{"id", "x"}, {"name", "X"}, {"status", "draft"}}}});
  EXPECT_NE(run("--no-color blueprint show ../../admin").find("Blueprint: X [draft]"), std::string::npos);
}

// ---- tasks ------------------------------------------------------------------------------------------

TEST_F(Blueprints, TasksOfTheChosenBlueprintGroupedByEpic) {
  fake.on("GET", kBlueprints).reply_json(200, {{"data", {summary("b0", "draft"), summary("b1", "active")}}});
  // Tasks are grouped by epic id, not by name: task 4 joins task 1 under "One", the name seen
  // first, even though it calls the epic "Renamed". Tasks 2 and 5 have no epic, while task 3 has
  // one without a name, so they land in different groups.
  fake.on("GET", "/api/v1/o1/blueprints/b1/tasks")
      .reply_json(
          200, {{"data",
                 {task("1", {{"epic", {{"id", "e1"}, {"name", "One"}}}, {"status", "completed"}}),
                  task("2", {{"status", "odd"}}),
                  task("3", {{"epic", {{"id", "e2"}}}, {"assigned_to", {{"id", "u"}, {"email", "b@x"}}}}),
                  task("4", {{"epic", {{"id", "e1"}, {"name", "Renamed"}}}, {"status", "in_progress"}}), task("5")}}});
  // The summary adds up to all five tasks because the unknown status "odd" is counted as pending,
  // together with tasks 3 and 5. The blank after each badge stays even when no assignee follows.
  EXPECT_EQ(run("--no-color blueprint tasks"),
            "  Tasks for Plan b1\n\n"
            "  ◇ One\n    ✓ Task 1 [completed] \n    → Task 4 [in_progress] \n\n"
            "  ◇ Ungrouped\n    ○ Task 2 [odd] \n    ○ Task 5 [pending] \n\n"
            "  ◇ Unnamed Epic\n    ○ Task 3 [pending]  — b@x\n\n"
            "  Summary: 3 pending, 1 in_progress, 1 completed\n");
}

TEST_F(Blueprints, TasksOfABlueprintNamedBySlugWithAStatusThatMatchesNothing) {
  // The slug is used only to look the blueprint up; the tasks are then asked for by the id in the
  // reply, b9.
  fake.on("GET", "/api/v1/o1/blueprints/my-plan")
      .reply_json(200, {{"data", {{"id", "b9"}, {"name", "Mine"}, {"status", "active"}}}});
  fake.on("GET", "/api/v1/o1/blueprints/b9/tasks").reply(200, R"({"data": []})");
  // The words are passed one by one because the status holds a space and must arrive as a single
  // argument.
  EXPECT_EQ(run_words({"--no-color", "blueprint", "tasks", "--blueprint", "my-plan", "--status", "in progress&x"}),
            "  i No tasks found for Mine.\n  → Try without --status to see all tasks.\n");
  const auto asked = sent("GET", "/api/v1/o1/blueprints/b9/tasks");
  ASSERT_EQ(asked.size(), 1u);
  // The status is form-encoded: the space becomes a plus and the ampersand %26, so the text after
  // it cannot turn into a second query parameter.
  EXPECT_EQ(asked[0].query, "status=in+progress%26x");
  // Without --status there is no filter to drop, so the hint is left out and the query stays
  // empty.
  EXPECT_EQ(run("--no-color blueprint tasks --blueprint my-plan"), "  i No tasks found for Mine.\n");
  EXPECT_EQ(sent("GET", "/api/v1/o1/blueprints/b9/tasks").back().query, "");
  EXPECT_EQ(run("blueprint tasks --blueprint my-plan --json"), "[]\n");
  // No reply is set for this name, and the failed lookup surfaces as an API error rather than as
  // an empty task list.
  EXPECT_EQ(failure_of("blueprint tasks --blueprint nope").kind(), AppError::Kind::Api);
}

}  // namespace
}  // namespace vantrel::commands::blueprint
