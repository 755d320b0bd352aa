// The tool server as the agent meets it, in process: the description, the listing, the dispatch
// and the tools against the fake service, from a temporary repository.

#include "commands/mcp/mcp_server.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "commands/mcp/mcp_tools.hpp"
#include "mcp/mcp_rig.hpp"
#include "services/client/api_client.hpp"
#include "services/project/resolution_cache.hpp"
#include "services/sign_in/auth_manager.hpp"
#include "support/fake_service.hpp"
#include "support/scoped_cwd.hpp"
#include "support/temp_env.hpp"
#include "support/temp_git_repo.hpp"

namespace vantrel::commands::mcp {
namespace {

using Json = nlohmann::json;
using mcp_testing::initialize_line;
using mcp_testing::ProtocolRig;

constexpr std::string_view kResolved =
    R"({"data":{"matched":true,"organization":{"id":"o1","name":"Acme","slug":"acme"},
        "project":{"id":"p1","name":"Web","slug":"web"}}})";

// Sets up the two sides the server sits between: a fake service and a temporary repository as
// working directory, whose remote names acme/web. A test scripts the replies and the sign-in,
// calls serve(), then uses tool() for one call at a time, or call() with rig->send() where several
// run together, and can then look at what the fake service received.
class McpServerTest : public ::testing::Test {
 protected:
  McpServerTest() {
    home.set_env("VANTREL_API_URL", fake.url());
    repo.add_remote("origin", "git@example.invalid:acme/web.git");
  }

  // A fresh server, initialized. Its state is kept for inspection.
  ProtocolRig& serve(std::optional<std::string> org = std::nullopt, std::optional<std::string> project = std::nullopt) {
    services::ApiClientOptions options;
    options.base_url = base_url;
    auto api = services::ApiClient::create(std::move(options));
    auto auth = services::AuthManager::create_installed(api);
    // The lambda may refer to the locals api and auth because the rig calls it inside its
    // constructor, before serve() returns.
    rig = std::make_unique<ProtocolRig>([&](runtime::Runtime& runtime) {
      state = std::make_shared<McpServerState>(runtime, org, project, api, auth);
      state->now = [this] { return now; };
      return std::make_shared<McpServer>(state);
    });
    rig->send(initialize_line());
    rig->receive();
    return *rig;
  }

  // The result of one tools/call, or its error.
  Json tool(std::string_view name, const Json& arguments = nullptr, int id = 1) {
    rig->send(call(name, arguments, id).dump());
    // Takes the next line as the answer without comparing ids, which holds as long as no other
    // request is open.
    Json answer = rig->receive();
    return answer.contains("result") ? answer["result"] : answer["error"];
  }

  static Json result(std::string_view text, bool is_error) {
    return {{"content", Json::array({{{"type", "text"}, {"text", text}}})}, {"isError", is_error}};
  }

  void resolve_to_o1_p1(std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
    fake.on("POST", "/api/v1/projects/resolve").reply(200, std::string(kResolved)).delay(delay);
  }

  Json call(std::string_view name, const Json& arguments, int id = 1) {
    Json params = {{"name", name}};
    // A null leaves the key out instead of sending null, so a test can tell missing arguments from
    // an empty object.
    if (!arguments.is_null()) params["arguments"] = arguments;
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}, {"params", params}};
  }

  // The order matters: cwd needs repo, base_url needs fake, and rig comes last so that it is
  // destroyed first, which stops the server while now and the fake service still exist.
  vantrel::testing::TempHome home;
  vantrel::testing::FakeService fake;
  vantrel::testing::TempGitRepo repo;
  vantrel::testing::ScopedCwd cwd{repo.path()};
  std::string base_url = fake.url();
  std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
  std::shared_ptr<McpServerState> state;
  std::unique_ptr<ProtocolRig> rig;
};

TEST(McpServerDescription, InitializeAnswer) {
  const Json info = McpServer::get_info();
  // nlohmann::json keeps object keys sorted, so the dump is stable and can be compared as text.
  // The server's version is part of it: a change of version has to be made here too.
  EXPECT_EQ(info.dump(),
            R"({"capabilities":{"tools":{}},"instructions":"vantrel institutional memory for this project: search )"
            R"(uploaded docs, meeting transcripts, and past sessions; find prior work; see who is working on what; )"
            R"(check playbook conventions; and read the active Blueprint plan.","protocolVersion":"2025-11-25",)"
            R"("serverInfo":{"name":"vantrel","version":"0.2.3"}})");
}

TEST(McpServerDescription, ListingIsSortedWithThreeKeysEach) {
  const Json listing = McpServer::list_tools();
  std::vector<std::string> names;
  for (const Json& tool : listing["tools"]) {
    names.push_back(tool["name"]);
    std::vector<std::string> keys;
    for (const auto& [key, value] : tool.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"description", "inputSchema", "name"}));
  }
  // The listing goes by name while tool_router() keeps its own order: search_project_context is
  // last here but entry 0 there, and get_blueprint_state is entry 4 there. Keep the two orders
  // apart when indexing.
  EXPECT_EQ(names, (std::vector<std::string>{"find_prior_work", "get_active_work", "get_blueprint_state",
                                             "get_conventions", "search_project_context"}));
  EXPECT_EQ(listing.size(), 1u) << "no next cursor";
  // The descriptions' sizes in bytes, by registry order.
  std::vector<std::size_t> sizes;
  for (const ToolEntry& tool : McpServer::tool_router()) sizes.push_back(tool.description.size());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{303, 254, 217, 207, 184}));
  // Each entry holds its own input's schema.
  EXPECT_EQ(*McpServer::tool_router()[0].input_schema, types::api::search_project_context_schema());
  EXPECT_EQ(*McpServer::tool_router()[4].input_schema, types::api::get_blueprint_state_schema());
}

TEST(McpServerDescription, SearchSchemaGolden) {
  // Index 4 is the last by name. The literal needs its x delimiter because the schema text itself
  // holds a parenthesis followed by a quote, after "max 50" for one, which would end a plain raw
  // string.
  EXPECT_EQ(McpServer::list_tools()["tools"][4]["inputSchema"].dump(),
            R"x({"$schema":"https://json-schema.org/draft/2020-12/schema","properties":{"artifact_type":{"default":)x"
            R"x(null,"description":"Filter by artifact type (document|transcript|email|slack|...)","type":["string",)x"
            R"x("null"]},"limit":{"default":null,"description":"Max results (default 10, max 50)","format":"uint32",)x"
            R"x("minimum":0,"type":["integer","null"]},"query":{"description":"Natural-language query describing )x"
            R"x(what you need to know","type":"string"},"tags":{"default":null,"description":"Filter by artifact )x"
            R"x(tags","items":{"type":"string"},"type":["array","null"]}},"required":["query"],"title":)x"
            R"x("SearchProjectContextInput","type":"object"})x");
}

TEST_F(McpServerTest, DispatchErrors) {
  home.set_env("VANTREL_TOKEN", "t");
  // Sign-in, org and project are all in place, so none of the errors below can come from the lack
  // of one.
  serve("o1", "p1");
  struct Case {
    Json params;
    int code;
    std::string message;
  };
  // Left-out arguments count as an empty object, hence the same missing field twice. Names are
  // matched by exact case. The task check comes before the name lookup: no_such_tool with a task
  // gives -32603, not "tool not found". For the u32 limit, 10.0 is refused although it is whole,
  // and 4294967296 is 2^32, one above the largest value.
  const Case cases[] = {
      {{{"name", "search_project_context"}, {"arguments", Json::object()}},
       -32602,
       "failed to deserialize parameters: missing field `query`"},
      {{{"name", "search_project_context"}}, -32602, "failed to deserialize parameters: missing field `query`"},
      {{{"name", "Get_Active_Work"}, {"arguments", Json::object()}}, -32602, "tool not found"},
      {{{"name", "get_active_work"}, {"arguments", Json::object()}, {"task", Json::object()}},
       -32602,
       "Tool does not support task-based invocation"},
      {{{"name", "no_such_tool"}, {"task", {{"ttl", 1}}}}, -32603, "Task processing not implemented"},
      {{{"name", "search_project_context"}, {"arguments", {{"query", "q"}, {"limit", 10.0}}}},
       -32602,
       "failed to deserialize parameters: invalid type: floating point `10.0`, expected u32"},
      {{{"name", "search_project_context"}, {"arguments", {{"query", "q"}, {"limit", -1}}}},
       -32602,
       "failed to deserialize parameters: invalid value: integer `-1`, expected u32"},
      {{{"name", "search_project_context"}, {"arguments", {{"query", "q"}, {"limit", 4294967296}}}},
       -32602,
       "failed to deserialize parameters: invalid value: integer `4294967296`, expected u32"},
      {{{"name", "get_active_work"}, {"arguments", {{"include_self", "true"}}}},
       -32602,
       "failed to deserialize parameters: invalid type: string \"true\", expected a boolean"},
      {{{"name", "find_prior_work"}, {"arguments", {{"query", 5}}}},
       -32602,
       "failed to deserialize parameters: invalid type: integer `5`, expected a string"},
  };
  int id = 10;
  for (const Case& c : cases) {
    rig->send(Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}, {"params", c.params}}.dump());
    Json answer = rig->receive();
    EXPECT_EQ(answer["id"], id);
    EXPECT_EQ(answer["error"], (Json{{"code", c.code}, {"message", c.message}})) << c.params.dump();
    ++id;
  }
  EXPECT_TRUE(fake.requests().empty()) << "no tool ran";
}

TEST_F(McpServerTest, SearchFromARepositoryResolvesOnceAndSendsTheBody) {
  home.set_env("VANTREL_TOKEN", "t");
  resolve_to_o1_p1();
  fake.on("POST", "/api/v1/o1/artifacts/search")
      .reply(200, R"({"data":[{"artifact":{"name":"Design doc","artifact_type":"document"},"score":0.92,
                      "content":"Device codes."}],"meta":{"result_count":1,"search_mode":"hybrid"}})");
  serve();
  EXPECT_EQ(tool("search_project_context", {{"query", "auth"}}),
            result("## Design doc (document, score 0.92)\nDevice codes.\n\n1 results, mode=hybrid", false));
  auto searches = fake.requests("POST", "/api/v1/o1/artifacts/search");
  ASSERT_EQ(searches.size(), 1u);
  // The call gave no limit, so 10 is the default of this tool; find_prior_work below sends 5 and
  // adds the sessions scope.
  EXPECT_EQ(searches[0].body, R"({"limit":10,"project_id":"p1","query":"auth"})");
  EXPECT_EQ(searches[0].header("Authorization"), "Bearer t");
  auto resolves = fake.requests("POST", "/api/v1/projects/resolve");
  ASSERT_EQ(resolves.size(), 1u);
  // The name is the owner and repository part of the remote set in the fixture, without the host
  // and .git.
  EXPECT_EQ(resolves[0].body, R"({"repository_name":"acme/web"})");
  // The next call takes the remembered pair.
  tool("find_prior_work", {{"query", "x"}}, 2);
  EXPECT_EQ(fake.count("POST", "/api/v1/projects/resolve"), 1u);
  EXPECT_EQ(fake.requests("POST", "/api/v1/o1/artifacts/search")[1].body,
            R"({"limit":5,"project_id":"p1","query":"x","scope":"sessions"})");
}

TEST_F(McpServerTest, ConcurrentCallsOnAFreshServerShareOneResolution) {
  home.set_env("VANTREL_TOKEN", "t");
  // The 300 ms keep the first resolution open while the other seven calls arrive, so they have to
  // wait for it rather than find it done.
  resolve_to_o1_p1(std::chrono::milliseconds(300));
  fake.on("POST", "/api/v1/o1/artifacts/search").reply(200, R"({"data":[]})");
  serve();
  for (int id = 1; id <= 8; ++id) rig->send(call("search_project_context", {{"query", "q"}}, id).dump());
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(rig->receive()["result"], result("No matching project context found.", false));
  }
  EXPECT_EQ(fake.count("POST", "/api/v1/projects/resolve"), 1u);
  EXPECT_EQ(fake.count("POST", "/api/v1/o1/artifacts/search"), 8u);
}

TEST_F(McpServerTest, AFreshCacheFileSparesTheResolution) {
  home.set_env("VANTREL_TOKEN", "t");
  // Stored under the same acme/web that the fixture's remote yields. The org id oc differs from
  // the o1 of kResolved, so the request path shows that the pair came from the cache file.
  services::save_cached_resolution(
      {.org_id = "oc", .org_name = "n", .org_slug = "s", .project_id = std::nullopt, .project_slug = "w"}, "acme/web");
  fake.on("POST", "/api/v1/oc/artifacts/search").reply(200, R"({"data":[]})");
  serve();
  EXPECT_EQ(tool("search_project_context", {{"query", "q"}}), result("No matching project context found.", false));
  EXPECT_EQ(fake.count("POST", "/api/v1/projects/resolve"), 0u);
  // Without a project the search still runs for the organization, and project_id is left out of
  // the body rather than sent as null.
  EXPECT_EQ(fake.requests("POST", "/api/v1/oc/artifacts/search")[0].body, R"({"limit":10,"query":"q"})");
  // The cached pair has no project: the project tools say so without a request.
  EXPECT_EQ(tool("get_active_work", nullptr, 2), result(kNoProjectText, true));
}

TEST_F(McpServerTest, FailuresOfTheContextStep) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string text;
  };
  const std::string unreachable_base =
      "Cannot reach the vantrel API at " + fake.url() + ". Retry once connectivity is restored.";
  // Each arrange sets up the step that is to fail: no token, a repository the service does not
  // match, and a refusal by the service. The third case counts on its reply taking the place of
  // the second's for the same path.
  const Case cases[] = {
      {"no sign-in", [] {}, std::string(kNotSignedInText)},
      {"not matched",
       [&] {
         home.set_env("VANTREL_TOKEN", "t");
         fake.on("POST", "/api/v1/projects/resolve").reply(200, R"({"data":{"matched":false}})");
       },
       std::string(kNoProjectText)},
      {"resolution refused",
       [&] {
         home.set_env("VANTREL_TOKEN", "t");
         fake.on("POST", "/api/v1/projects/resolve").reply_error(403, "Forbidden");
       },
       "vantrel API error: API error (403): Forbidden"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    home.unset_env("VANTREL_TOKEN");
    c.arrange();
    serve();
    // These failures come as a tool result with isError true, not as a protocol error like those
    // of DispatchErrors.
    EXPECT_EQ(tool("search_project_context", {{"query", "q"}}), result(c.text, true));
    EXPECT_EQ(fake.count("POST", "/api/v1/o1/artifacts/search"), 0u);
    // Stops the server before the next round changes the environment and the replies.
    rig.reset();
  }
}

TEST_F(McpServerTest, NoSignInSendsNothing) {
  serve();
  for (const char* name : {"get_active_work", "get_blueprint_state", "get_conventions"}) {
    EXPECT_EQ(tool(name, Json::object()), result(kNotSignedInText, true)) << name;
  }
  // Not even the resolution was asked for, although serve() got no org: the sign-in is checked
  // first.
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(McpServerTest, AServiceThatIsDownIsNamed) {
  home.set_env("VANTREL_TOKEN", "t");
  // A port that was just released: nothing listens there.
  base_url = [] {
    vantrel::testing::FakeService gone;
    std::string url = gone.url();
    gone.stop();
    return url;
  }();
  serve("o1", "p1");
  EXPECT_EQ(tool("search_project_context", {{"query", "auth"}}),
            result("Cannot reach the vantrel API at " + base_url + ". Retry once connectivity is restored.", true));
}

TEST_F(McpServerTest, ActiveWorkSendsItsWindow) {
  home.set_env("VANTREL_TOKEN", "t");
  // 09:45 UTC less the 30 minute window gives the since of 09:15:00Z in the query below, where the
  // colons are written %3A. With a running clock the query could not be compared as fixed text.
  now = std::chrono::sys_days(std::chrono::year(2025) / 3 / 4) + std::chrono::hours(9) + std::chrono::minutes(45);
  fake.on("GET", "/api/v1/o1/projects/p1/active_work")
      .reply(200, R"({"data":{"users":[{"name":"Ann","claimed_blueprint_tasks":[{"name":"T"}]}]}})");
  serve("o1", "p1");
  EXPECT_EQ(tool("get_active_work"),
            result("1 teammate active in the last 30 minutes\nAnn — task: \"T\" (in_progress)", false));
  auto requests = fake.requests("GET", "/api/v1/o1/projects/p1/active_work");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].query, "since=2025-03-04T09%3A15%3A00Z&include_self=false&limit_per_user=3");
}

TEST_F(McpServerTest, AnOrganizationAloneServesTheConventionsButNotTheProjectTools) {
  home.set_env("VANTREL_TOKEN", "t");
  fake.on("GET", "/api/v1/o1/playbooks/for_sync")
      .reply(200, R"({"data":{"playbook_count":2,"convention_count":14,"content":" Use X. "}})");
  serve("o1");
  // With an org given, the repository is not consulted for the missing project, though it has a
  // remote: the count of resolutions at the end stays 0.
  EXPECT_EQ(tool("get_active_work"), result(kNoProjectText, true));
  EXPECT_EQ(tool("get_blueprint_state", Json::object(), 2), result(kNoProjectText, true));
  // The format is compared by exact case and checked before a request is sent, as the empty list
  // below shows.
  EXPECT_EQ(tool("get_conventions", {{"format", "Verbose"}}, 3),
            result(R"(Invalid format "Verbose". Must be "concise" or "verbose".)", true));
  EXPECT_TRUE(fake.requests().empty());
  // The reply has no version, hence "unknown", and its content is trimmed of the spaces around
  // "Use X.".
  EXPECT_EQ(tool("get_conventions", {{"stacks", {"rails-api", "rails-kamal"}}, {"format", "verbose"}}, 4),
            result("playbooks: 2, conventions: 14, version: unknown\n\nUse X.", false));
  EXPECT_EQ(fake.requests()[0].query, "stacks%5B%5D=rails-api&stacks%5B%5D=rails-kamal&format=verbose");
  // No stacks given: those of the working directory (none here), format concise.
  tool("get_conventions", {{"stacks", Json::array()}}, 5);
  EXPECT_EQ(fake.requests()[1].query, "format=concise");
  EXPECT_EQ(fake.count("POST", "/api/v1/projects/resolve"), 0u);
}

TEST_F(McpServerTest, BlueprintState) {
  home.set_env("VANTREL_TOKEN", "t");
  fake.on("GET", "/api/v1/o1/projects/p1/blueprints/active")
      .reply(200, R"({"active_blueprint":{"name":"Q3","status":"active","progress":{"completed":3,"total":4},
                      "epics":[{"name":"API","tasks":[{"status":"done"}]}]}})");
  serve("o1", "p1");
  Json answer = tool("get_blueprint_state");
  // The 75% is 3 of 4, taken from progress; the line for API is counted from its task list, so its
  // 1 done need not agree with the 3.
  EXPECT_EQ(answer, result("Blueprint \"Q3\" (active) — 3/4 tasks (75%)\nAPI: 1 done / 0 in_progress / 0 pending\n"
                           "Your tasks: none assigned.",
                           false));
}

TEST_F(McpServerTest, SlowSearchesLeaveThePingAndTheFastToolsFree) {
  home.set_env("VANTREL_TOKEN", "t");
  fake.on("POST", "/api/v1/o1/artifacts/search").reply(200, R"({"data":[]})").delay(std::chrono::seconds(4));
  fake.on("GET", "/api/v1/o1/projects/p1/active_work").reply(200, R"({"data":{"users":[]}})");
  serve("o1", "p1");
  for (int id = 1; id <= 8; ++id) rig->send(call("search_project_context", {{"query", "q"}}, id).dump());
  // All eight are at the service together, and none has been answered yet.
  ASSERT_TRUE(fake.wait_for_requests(8, std::chrono::seconds(3)));
  EXPECT_EQ(rig->receive_line(std::chrono::milliseconds(0)), std::nullopt);
  rig->send(R"({"jsonrpc":"2.0","id":20,"method":"ping"})");
  rig->send(call("get_active_work", nullptr, 21).dump());
  // The ping and the quick tool may finish in either order, but both must come before the
  // searches, whose replies are held for 4 seconds.
  std::set<int> first;
  for (int i = 0; i < 2; ++i) first.insert(rig->receive()["id"].get<int>());
  EXPECT_EQ(first, (std::set<int>{20, 21})) << "answered ahead of the searches";
  std::set<int> searches;
  for (int i = 0; i < 8; ++i) {
    Json answer = rig->receive();
    EXPECT_EQ(answer["result"], result("No matching project context found.", false));
    searches.insert(answer["id"].get<int>());
  }
  EXPECT_EQ(searches.size(), 8u);
}

}  // namespace
}  // namespace vantrel::commands::mcp
