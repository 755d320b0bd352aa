// The tool server's texts from the service's answers, its request bodies and queries, and its
// failure texts: checked on answers alone, without a server.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "commands/mcp/mcp_tools.hpp"

namespace vantrel::commands::mcp {
namespace {

using Json = nlohmann::json;
using namespace std::chrono;
namespace api = types::api;

Json parsed(std::string_view text) {
  return Json::parse(text);
}

std::string repeat(std::string_view unit, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += unit;
  return text;
}

// --- truncate_content, error_text ---------------------------------------------------------------

TEST(McpTexts, TruncateCountsCharactersAndTrimsTheCut) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string expected;
  };
  const Case cases[] = {
      {repeat("a", 700), 700, repeat("a", 700)},
      {repeat("a", 701), 700, repeat("a", 700) + "…"},
      {repeat("é", 80), 80, repeat("é", 80)},
      {repeat("é", 81), 80, repeat("é", 80) + "…"},
      {"abc  \t def", 6, "abc…"},
      {"abc\u00a0\u2003def", 5, "abc…"},
      {"", 0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(truncate_content(c.text, c.max), c.expected) << c.text;
}

TEST(McpTexts, ErrorTextByKind) {
  const std::string base = "http://127.0.0.1:4711";
  const std::string not_signed_in =
      "Not authenticated with vantrel. Run `vantrel auth login` in a terminal, then retry.";
  const std::string unreachable =
      "Cannot reach the vantrel API at http://127.0.0.1:4711. Retry once connectivity is "
      "restored.";
  struct Case {
    AppError error;
    std::string expected;
  };
  const Case cases[] = {
      {AppError::not_authenticated(), not_signed_in},
      {AppError::auth_expired(), not_signed_in},
      {AppError::connection_failed("refused", base), unreachable},
      {AppError::connection_failed("refused", "http://user:secret@127.0.0.1:4711"), unreachable},
      {AppError::network("connection refused: Couldn't connect to server"), unreachable},
      {AppError::network("Timeout was reached: operation timed out after 30000 ms"), unreachable},
      {AppError::network("SSL certificate problem"), "vantrel API error: Network error: SSL certificate problem"},
      {AppError::rate_limited(7), "vantrel API error: Rate limited — try again in 7s"},
      {AppError::api(404, "Not found"), "vantrel API error: API error (404): Not found"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_text(c.error, base), c.expected) << c.error.diagnostic();
}

// --- Request bodies and queries ---------------------------------------------------------------

TEST(McpTexts, SearchBodiesClampTheLimitAndLeaveOutWhatIsAbsent) {
  struct Case {
    api::SearchProjectContextInput input;
    std::optional<std::string> project;
    std::string expected;
  };
  const Case cases[] = {
      {{"auth", std::nullopt, std::nullopt, std::nullopt}, "p1", R"({"limit":10,"project_id":"p1","query":"auth"})"},
      {{" q ", 0, std::nullopt, std::vector<std::string>{}}, std::nullopt, R"({"limit":1,"query":" q "})"},
      {{"q", 500, "document", std::vector<std::string>{"a", "b"}},
       std::nullopt,
       R"({"artifact_type":"document","limit":50,"query":"q","tags":["a","b"]})"},
  };
  for (const Case& c : cases) EXPECT_EQ(search_request_body(c.input, c.project).dump(), c.expected);

  EXPECT_EQ(prior_work_request_body({"q", std::nullopt}, "p1").dump(),
            R"({"limit":5,"project_id":"p1","query":"q","scope":"sessions"})");
  EXPECT_EQ(prior_work_request_body({"q", 0}, std::nullopt).dump(), R"({"limit":1,"query":"q","scope":"sessions"})");
  EXPECT_EQ(prior_work_request_body({"q", 500}, std::nullopt).dump(), R"({"limit":20,"query":"q","scope":"sessions"})");
}

TEST(McpTexts, ActiveWorkQuery) {
  const auto now = sys_days(2025y / March / 4) + hours(9) + minutes(45) + milliseconds(900);
  EXPECT_EQ(active_work_path("o 1", "p/1", active_work_window({}), now),
            "/o%201/projects/p%2F1/active_work?since=2025-03-04T09%3A15%3A00Z&include_self=false&limit_per_user=3");
  const ActiveWorkWindow clamped = active_work_window({0, true, 100});
  EXPECT_EQ(clamped.minutes, 1u);
  EXPECT_TRUE(clamped.include_self);
  EXPECT_EQ(clamped.limit_per_user, 25u);
  const ActiveWorkWindow upper = active_work_window({5000, std::nullopt, 0});
  EXPECT_EQ(upper.minutes, 1440u);
  EXPECT_EQ(upper.limit_per_user, 1u);
}

TEST(McpTexts, ConventionsQueryRepeatsTheStacksBeforeTheFormat) {
  EXPECT_EQ(conventions_path("o1", {"rails-api", "rails-kamal"}, "concise"),
            "/o1/playbooks/for_sync?stacks%5B%5D=rails-api&stacks%5B%5D=rails-kamal&format=concise");
  EXPECT_EQ(conventions_path("o1", {}, "verbose"), "/o1/playbooks/for_sync?format=verbose");
}

// --- Search and prior work ----------------------------------------------------------------------

TEST(McpTexts, SearchResults) {
  const Json answer = parsed(R"({"data":[
      {"artifact":{"name":"Design doc","artifact_type":"document","id":"a1","conversation":{"id":"c1"}},
       "score":0.92,"content":"  Sign-in uses device codes.\n"},
      {"score":1,"content":"x"},
      {"artifact":{"name":"Call","conversation":{"id":7,"claude_session_id":"s"}}}],
    "meta":{"search_mode":"hybrid"}})");
  EXPECT_EQ(format_search_results(answer),
            "## Design doc (document, score 0.92)\nSign-in uses device codes.\nartifact: a1\nconversation: c1\n\n"
            "## (unnamed) (unknown, score 1.00)\nx\n\n"
            "## Call (unknown, score 0.00)\n\n\n"
            "3 results, mode=hybrid");
  for (std::string_view empty : {R"({})", R"({"data":{}})", R"({"data":[]})", "[]"}) {
    EXPECT_EQ(format_search_results(parsed(empty)), "No matching project context found.") << empty;
    EXPECT_EQ(format_prior_work(parsed(empty)), "No prior sessions match.") << empty;
  }
}

TEST(McpTexts, PriorWorkCountsFromTheServiceAndStaysPlural) {
  const Json answer = parsed(R"({"data":[
      {"artifact":{"name":"Webhooks","conversation":{"id":"c1","claude_session_id":"s1"}},"score":0.5,"content":"v"},
      {"artifact":{"conversation":{"id":"c2"}},"score":0.125,"content":"w"}],
    "meta":{"result_count":1}})");
  EXPECT_EQ(format_prior_work(answer),
            "## Webhooks (score 0.50)\nv\nconversation: c1 (claude_session_id: s1)\n\n"
            "## (untitled session) (score 0.12)\nw\nconversation: c2\n\n"
            "1 prior sessions");
}

TEST(McpTexts, SearchCapStopsBeforeTheFirstBlockThatWouldPassIt) {
  // Each block: "## n (t, score 0.00)\n" + 700 characters + "\n\n".
  Json items = Json::array();
  for (int i = 0; i < 20; ++i) {
    items.push_back({{"artifact", {{"name", "n"}, {"artifact_type", "t"}}}, {"content", repeat("x", 900)}});
  }
  items[12]["content"] = "short";
  const std::string text = format_search_results({{"data", items}});
  const std::string block = "## n (t, score 0.00)\n" + repeat("x", 700) + "…\n\n";
  const std::size_t whole = 8192 / block.size();
  EXPECT_EQ(text, repeat(block, whole) + "… (response truncated)\n\n20 results, mode=unknown");
  EXPECT_LE(whole * block.size(), 8192u);

  // A first block alone over the cap leaves the marker and the footer.
  Json huge = {{"data", Json::array({{{"artifact", {{"name", repeat("n", 9000)}}}, {"content", "c"}}})}};
  EXPECT_EQ(format_prior_work(huge), "… (response truncated)\n\n1 prior sessions");
}

// --- Active work ------------------------------------------------------------------------------------

TEST(McpTexts, ActiveWork) {
  const auto now = sys_days(2025y / March / 4) + hours(12);
  const Json answer = parsed(R"({"data":{"users":[
      {"name":"Ann","active_conversations":[
         {"codename":7,"short_summary":"Fix login","repository":{"name":"web"},"updated_at":"2025-03-04T11:00:01Z"},
         {"external_id":"e1","updated_at":"2025-03-04T11:00:00Z"},
         {"updated_at":"2025-03-04T10:01:00Z"},
         {"codename":"future","updated_at":"2025-03-04T12:05:00Z"},
         {"codename":"bad time","updated_at":"yesterday"}],
       "claimed_blueprint_tasks":[{"name":"Login page","status":"review"},{},"odd"]},
      {"email":"bo@example.invalid","active_conversations":[{"codename":"c"}]},
      {"name":"Idle"},
      {"active_conversations":"none","claimed_blueprint_tasks":[{"name":"T"}]},
      5]}})");
  EXPECT_EQ(format_active_work(answer, 30, now),
            "5 teammates active in the last 30 minutes\n"
            "Ann — conversation: \"Fix login\" in web (active 59m ago); conversation: \"e1\" (active 1h ago); "
            "conversation: \"(untitled)\" (active 1h ago); conversation: \"future\" (active 0m ago); "
            "conversation: \"bad time\"; task: \"Login page\" (review); task: \"(untitled)\" (in_progress); "
            "task: \"(untitled)\" (in_progress)\n"
            "bo@example.invalid — conversation: \"c\"\n"
            "(unknown) — task: \"T\" (in_progress)");
  EXPECT_EQ(
      format_active_work(parsed(R"({"data":{"users":[{"name":"Solo","claimed_blueprint_tasks":[{}]}]}})"), 1, now),
      "1 teammate active in the last 1 minutes\nSolo — task: \"(untitled)\" (in_progress)");
  for (std::string_view empty : {R"({})", R"({"data":{"users":[]}})", R"({"data":{"users":{}}})"}) {
    EXPECT_EQ(format_active_work(parsed(empty), 30, now), "No active work in the last 30 minutes.") << empty;
  }
}

TEST(McpTexts, ActiveWorkTitlesAreCutAndTheListIsCapped) {
  const auto now = sys_days(2025y / March / 4);
  Json users = Json::array();
  for (int i = 0; i < 200; ++i) {
    users.push_back({{"name", "user" + std::to_string(i)},
                     {"active_conversations", Json::array({{{"codename", repeat("t", 81)}}})}});
  }
  const std::string text = format_active_work({{"data", {{"users", users}}}}, 30, now);
  const std::string header = "200 teammates active in the last 30 minutes\n";
  ASSERT_TRUE(text.starts_with(header + "user0 — conversation: \"" + repeat("t", 80) + "…\"\n"));
  EXPECT_TRUE(text.ends_with("\n… (response truncated)"));
  EXPECT_LE(text.size() - std::string_view("… (response truncated)").size(), 8192u);
}

// --- Blueprint --------------------------------------------------------------------------------------

TEST(McpTexts, BlueprintStateAndItsCounts) {
  const Json answer = parsed(R"({"active_blueprint":{"name":"Q3","status":"active",
      "progress":{"completed":3,"total":4},
      "epics":[
        {"name":"Public API","tasks":[{"status":"done"},{"status":"completed"},{"status":"in_progress","name":"Docs",
          "assigned_to":{"name":"Ann"}},{"status":"in_progress"},{"status":"Done"},{}]},
        {"name":"Billing","tasks":[{"status":"done"}]},
        {"tasks":"none"}]},
      "user_tasks":[{"id":7,"name":"Docs","status":"in_progress"},{"id":"t2"}]})");
  EXPECT_EQ(format_blueprint_state(answer, std::nullopt),
            "Blueprint \"Q3\" (active) — 3/4 tasks (75%)\n"
            "Public API: 2 done / 2 in_progress / 1 pending / 1 other — in progress: \"Docs\" (Ann), "
            "\"(untitled)\" (unassigned)\n"
            "Billing: 1 done / 0 in_progress / 0 pending\n"
            "(unnamed epic): 0 done / 0 in_progress / 0 pending\n"
            "Your tasks:\n"
            "- ? \"Docs\" (in_progress)\n"
            "- t2 \"(untitled)\" (pending)");
  EXPECT_EQ(format_blueprint_state(answer, "API"),
            "Blueprint \"Q3\" (active) — 3/4 tasks (75%)\n"
            "Public API: 2 done / 2 in_progress / 1 pending / 1 other — in progress: \"Docs\" (Ann), "
            "\"(untitled)\" (unassigned)\n"
            "Your tasks:\n- ? \"Docs\" (in_progress)\n- t2 \"(untitled)\" (pending)");
}

TEST(McpTexts, BlueprintPercentages) {
  struct Case {
    std::string blueprint;
    std::string header;
  };
  const Case cases[] = {
      {R"({"completed_task_count":1,"task_count":3})", "Blueprint \"(unnamed)\" (active) — 1/3 tasks (33%)"},
      {R"({"completed_task_count":2,"task_count":3})", "Blueprint \"(unnamed)\" (active) — 2/3 tasks (67%)"},
      {R"({"completed_task_count":1,"task_count":8})", "Blueprint \"(unnamed)\" (active) — 1/8 tasks (12%)"},
      {R"({"progress":{"completed":1,"total":3,"percentage":33.6}})",
       "Blueprint \"(unnamed)\" (active) — 1/3 tasks (34%)"},
      {R"({"task_count":0})", "Blueprint \"(unnamed)\" (active) — 0/0 tasks (0%)"},
      {R"("not an object")", "Blueprint \"(unnamed)\" (active) — 0/0 tasks (0%)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_blueprint_state(parsed(R"({"active_blueprint":)" + c.blueprint + "}"), std::nullopt),
              c.header + "\nYour tasks: none assigned.")
        << c.blueprint;
  }
  EXPECT_EQ(format_blueprint_state(parsed(R"({"active_blueprint":null,"user_tasks":[{"id":"t"}]})"), std::nullopt),
            "No active blueprint for this project.");
  EXPECT_EQ(format_blueprint_state(parsed("[]"), std::nullopt), "No active blueprint for this project.");
}

TEST(McpTexts, BlueprintCapStillGivesTheTasksHeading) {
  Json epics = Json::array();
  for (int i = 0; i < 400; ++i) epics.push_back({{"name", "epic " + std::to_string(i)}, {"tasks", Json::array()}});
  const std::string text =
      format_blueprint_state({{"active_blueprint", {{"name", "Big"}, {"epics", epics}}},
                              {"user_tasks", Json::parse(R"([{"id":"t1","name":")" + repeat("n", 71) + R"("}])")}},
                             std::nullopt);
  const std::size_t marker = text.find("… (response truncated)\nYour tasks:\n");
  ASSERT_NE(marker, std::string::npos);
  EXPECT_LE(marker, 8192u);
  // The epics leave no room for a task line: the tasks' own cap cuts it too.
  EXPECT_TRUE(text.ends_with("… (response truncated)\nYour tasks:\n… (response truncated)")) << text.substr(8000);
}

// --- Conventions ----------------------------------------------------------------------------------

TEST(McpTexts, Conventions) {
  EXPECT_EQ(
      format_conventions(parsed(R"({"data":{"playbook_count":2,"convention_count":14,"content":"\n  Use X.\n"}})"),
                         {"rails-api"}),
      "playbooks: 2, conventions: 14, version: unknown\n\nUse X.");
  EXPECT_EQ(format_conventions(parsed(R"({"data":{"playbook_count":1,"version_hash":"abc","content":"C"}})"), {}),
            "playbooks: 1, conventions: 0, version: abc\n\nC");
  for (std::string_view none : {R"({"data":{"playbook_count":0,"convention_count":3,"content":"C"}})",
                                R"({"data":{"playbook_count":2,"content":" \n "}})", R"({})", R"({"data":[]})"}) {
    EXPECT_EQ(format_conventions(parsed(none), {"rails-api", "rails-kamal"}),
              "No playbook conventions for stacks [rails-api, rails-kamal].")
        << none;
  }
  EXPECT_EQ(format_conventions(parsed("{}"), {}), "No playbook conventions for stacks [].");
  const std::string long_content = repeat("rule\n", 5000);
  EXPECT_EQ(format_conventions({{"data", {{"playbook_count", 1}, {"content", "a" + long_content + "b"}}}}, {}),
            "playbooks: 1, conventions: 0, version: unknown\n\na" + long_content + "b");
}

}  // namespace
}  // namespace vantrel::commands::mcp
