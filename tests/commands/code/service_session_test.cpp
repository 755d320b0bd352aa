// The service session of a launch against the fake service: the create body, the answer's
// settings in either shape, --continue, the artifact block and the headless end.

#include "commands/code/service_session.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/captured_debug_log.hpp"
#include "support/fake_service.hpp"
#include "support/scoped_cwd.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_env.hpp"
#include "support/temp_git_repo.hpp"

namespace vantrel::commands::code {
namespace {

namespace api = types::api;

constexpr std::string_view sessions_path = "/api/v1/o1/sessions";
constexpr std::string_view context_path = "/api/v1/o1/projects/p1/artifacts/context";

class ServiceSession : public ::testing::Test {
 protected:
  ServiceSession() {
    repo.write_file("README.md", "hello\n");
    repo.commit("Initial commit");
    services::ApiClientOptions options;
    options.base_url = fake.url();
    api = services::ApiClient::create(std::move(options));
    project.org_id = "o1";
    project.project_slug = "web";
    project.project_id = "p1";
    project.repository.repository_id = "r1";
    project.repository.component = "api";
    project.repository.remote_url = "https://user:s3cr3t-token@example.invalid/acme/web.git";
    created(R"({"data":{"id":"s1"}})");
    fake.on("POST", std::string(context_path)).reply(200, R"({"results":[]})");
  }

  void created(const std::string& answer) { fake.on("POST", std::string(sessions_path)).reply(200, answer); }

  StartedSession start(const std::vector<api::ResourceSnapshotEntry>& snapshot = {}) {
    return start_service_session(*api, project, snapshot, options, buffer);
  }

  // The body of the last create call, keys in the order sent.
  nlohmann::ordered_json create_body() const {
    const auto calls = fake.requests("POST", sessions_path);
    if (calls.empty()) return nullptr;
    return nlohmann::ordered_json::parse(calls.back().body);
  }

  testing::TempHome home;
  testing::CapturedDebugLog log;  // opened before the working directory changes
  testing::FakeService fake;
  testing::TempGitRepo repo;
  testing::ScopedCwd cwd{repo.path()};
  std::shared_ptr<services::ApiClient> api;
  ProjectRegistration project;
  CodeSessionOptions options;
  output::OutputBuffer buffer{.level = 1};
};

TEST_F(ServiceSession, AnInteractiveRunSendsTheWorkTreeAndTheMachine) {
  testing::ScopedEnv host("HOSTNAME", "build-host");
  testing::ScopedEnv shell("SHELL", "/bin/zsh");
  testing::ScopedEnv term("TERM", std::nullopt);
  api::ResourceSnapshotEntry skill{
      .name = "lint", .resource_type = types::resources::ResourceType::Skill, .effective_version_hash = "h1"};
  api::ResourceSnapshotEntry agent{
      .name = "reviewer", .resource_type = types::resources::ResourceType::Agent, .effective_version_hash = "h2"};
  const StartedSession started = start({skill, agent});
  EXPECT_EQ(started.service_session_id, "s1");
  EXPECT_EQ(started.resource_count, 2u);

  const nlohmann::ordered_json body = create_body();
  std::vector<std::string> keys;
  for (const auto& item : body.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"project_external_id", "trigger", "git_branch", "git_sha", "cli_version",
                                            "is_resumed", "resource_snapshot", "primary_agent_name", "metadata",
                                            "repository_id", "component", "remote_url"}));
  EXPECT_EQ(body["project_external_id"], "p1");
  EXPECT_EQ(body["trigger"], "interactive");
  EXPECT_EQ(body["cli_version"], "0.2.3");
  EXPECT_EQ(body["git_branch"], "main");
  const std::string sha = body["git_sha"];
  EXPECT_GE(sha.size(), 7u);
  EXPECT_EQ(repo.head().rfind(sha, 0), 0u) << sha << " is no prefix of " << repo.head();
  EXPECT_EQ(body["is_resumed"], false);
  EXPECT_EQ(body["primary_agent_name"], "reviewer");
  EXPECT_EQ(body["resource_snapshot"].size(), 2u);
  EXPECT_EQ(body["metadata"], nlohmann::ordered_json::parse(
                                  R"({"arch":"x86_64","hostname":"build-host","os":"linux","shell":"/bin/zsh"})"));
  EXPECT_EQ(body["repository_id"], "r1");
  EXPECT_EQ(body["component"], "api");
  EXPECT_EQ(fake.requests("POST", sessions_path).back().body.find("s3cr3t-token"), std::string::npos)
      << "the remote's credentials are sent";
  EXPECT_FALSE(body.contains("sensitive"));
}

TEST_F(ServiceSession, SensitiveAndHeadlessRunsAddTheirKeys) {
  struct Case {
    bool sensitive;
    std::optional<std::string> prompt;
  };
  for (const Case& c : {Case{false, std::nullopt}, Case{true, std::nullopt},
                        Case{true, "deploy with password=hunter2-very-secret now"}}) {
    fake.clear_requests();
    options.sensitive = c.sensitive;
    options.prompt = c.prompt;
    start();
    const nlohmann::ordered_json body = create_body();
    EXPECT_EQ(body.contains("sensitive"), c.sensitive);
    if (c.sensitive) {
      EXPECT_EQ(body["sensitive"], true);
    }
    EXPECT_EQ(body["trigger"], c.prompt ? "headless" : "interactive");
    EXPECT_EQ(body.contains("initial_prompt"), c.prompt.has_value());
    const auto queries = fake.requests("POST", context_path);
    ASSERT_EQ(queries.size(), 1u);
    if (c.prompt) {
      EXPECT_EQ(body["initial_prompt"], "deploy with password=[REDACTED] now");
      EXPECT_EQ(queries[0].json()["prompt"], "deploy with password=[REDACTED] now");
    } else {
      EXPECT_EQ(queries[0].json(), nlohmann::json::parse(R"({"prompt":"general project context","limit":5})"));
    }
    for (const auto& request : fake.requests()) EXPECT_EQ(request.body.find("hunter2"), std::string::npos);
  }
}

TEST_F(ServiceSession, HostNameComesFromTheEnvironmentOrTheProgram) {
  char own[HOST_NAME_MAX + 1] = {};
  ASSERT_EQ(gethostname(own, sizeof own), 0);
  struct Case {
    std::optional<std::string> hostname, host;
    std::optional<std::string> expected;
  };
  for (const Case& c : {Case{"h1", "h2", "h1"}, Case{std::nullopt, "h2", "h2"}, Case{std::nullopt, std::nullopt, own},
                        Case{"", "h2", std::nullopt}}) {
    testing::ScopedEnv a("HOSTNAME", c.hostname);
    testing::ScopedEnv b("HOST", c.host);
    const auto facts = session_environment();
    EXPECT_EQ(facts.contains("hostname") ? std::optional(facts.at("hostname")) : std::nullopt, c.expected)
        << c.hostname.value_or("-") << " " << c.host.value_or("-");
  }
}

TEST_F(ServiceSession, EitherAnswerShapeGivesTheSessionAndItsSettings) {
  struct Case {
    std::string answer;
    std::string capture_mode;
    bool gateway;
    bool warned;
  };
  const Case cases[] = {
      {R"({"data":{"id":"s1"},"meta":{"telemetry_settings":{"capture_mode":"full","llm_gateway_enabled":true}},)"
       R"("telemetry_settings":{"capture_mode":"minimal"}})",
       "full", true, true},
      {R"({"session":{"id":"s1"},"telemetry_settings":{"capture_mode":"minimal"}})", "minimal", false, false},
      {R"({"session":{"id":"s1"},"telemetry_settings":{"capture_mode":"FULL"}})", "FULL", false, false},
      {R"({"data":{"id":"s1"}})", "structured", false, false},
  };
  for (const Case& c : cases) {
    buffer.lines.clear();
    created(c.answer);
    const StartedSession started = start();
    EXPECT_EQ(started.service_session_id, "s1") << c.answer;
    EXPECT_EQ(started.capture_mode, c.capture_mode) << c.answer;
    EXPECT_EQ(started.llm_gateway_enabled, c.gateway) << c.answer;
    const bool warned = buffer.text().find(full_capture_warning) != std::string::npos;
    EXPECT_EQ(warned, c.warned) << buffer.text();
    ASSERT_TRUE(started.telemetry.has_value());
    EXPECT_EQ(*started.telemetry,
              (session::TelemetryConfig{.service_session_id = "s1", .org_id = "o1", .plans = true}));
  }
  buffer.level = 0;
  buffer.lines.clear();
  created(R"({"data":{"id":"s1"},"meta":{"telemetry_settings":{"capture_mode":"full"}}})");
  start();
  EXPECT_EQ(buffer.text(), "") << "the quiet level shows no warning";
}

TEST_F(ServiceSession, TheAnswerGivesPlanLinkAndThreadPosition) {
  created(R"({"data":{"id":"s1","thread_info":{"position":2,"total_in_thread":3}},)"
          R"("meta":{"plan_info":{"plan_name":"Team","subscription_status":"active","token_balance":-5}},)"
          R"("_links":{"dashboard":"http://127.0.0.1:1/s/s1"}})");
  StartedSession started = start();
  EXPECT_EQ(started.dashboard_url, "http://127.0.0.1:1/s/s1");
  ASSERT_TRUE(started.thread_position.has_value());
  EXPECT_EQ(started.thread_position->position, 2u);
  EXPECT_EQ(started.thread_position->total_in_thread, 3u);
  ASSERT_TRUE(started.plan.has_value());
  EXPECT_EQ(started.plan->token_balance, -5);
  EXPECT_TRUE(log.has_line("SESSION", "plan_info loaded: plan=Team status=active balance=-5"));
  EXPECT_TRUE(log.has_line("SESSION", "thread position: 2/3"));

  created(R"({"data":{"id":"s1","thread_info":{"position":1,"total_in_thread":1}}})");
  started = start();
  EXPECT_EQ(started.thread_position.has_value(), false);
  EXPECT_EQ(started.plan.has_value(), false);
  EXPECT_TRUE(log.has_line("BILLING", "no plan_info in session create response (older API or free tier)"));
}

TEST_F(ServiceSession, AFailedCreateLeavesNoSessionButStillFetchesArtifacts) {
  struct Case {
    int status;
    std::string body;
  };
  for (const Case& c : {Case{500, R"({"error":{"message":"down"}})"}, Case{200, R"({"data":{"nope":1}})"},
                        Case{200, R"({"meta":{}})"}}) {
    fake.clear_requests();
    created("");
    fake.on("POST", std::string(sessions_path)).reply(c.status, c.body);
    fake.on("POST", std::string(context_path))
        .reply(200, R"({"results":[{"content":"x","source":{"artifact_id":"a",)"
                    R"("artifact_name":"Design doc"}}]})");
    const StartedSession started = start();
    EXPECT_EQ(started.service_session_id, std::nullopt) << c.body;
    EXPECT_EQ(started.telemetry, std::nullopt) << c.body;
    EXPECT_EQ(started.artifact_context.has_value(), true) << c.body;
    EXPECT_EQ(fake.count("POST", context_path), 1u);
  }
  const auto errors = log.lines("ERROR");
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.front().rfind("[SESSION] failed to start session (non-fatal): ", 0), 0u) << errors.front();
}

TEST_F(ServiceSession, ContinueSendsTheLatestSessionsThread) {
  options.continue_session = true;
  struct Case {
    int status;
    std::string list;
    std::optional<std::string> thread, parent;
    std::string log_line;
  };
  const Case cases[] = {
      {200, R"({"data":[{"id":"prev","conversation_thread_id":"t9"}]})", "t9", "prev",
       "resuming: prev_id=prev thread=t9"},
      {200, R"({"data":[{"id":"prev"}]})", std::nullopt, "prev", "resuming: prev_id=prev thread=none"},
      {200, R"({"data":[]})", std::nullopt, std::nullopt, "no previous session found for --continue, starting fresh"},
      {200, R"({"sessions":[]})", std::nullopt, std::nullopt,
       "no previous session found for --continue, starting fresh"},
      {200, R"({"data":[{"no_id":1}]})", std::nullopt, std::nullopt, ""},
      {503, R"({"error":{"message":"later"}})", std::nullopt, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    fake.clear_requests();
    fake.on("GET", std::string(sessions_path))
        .when_query("project_id", "p1")
        .when_query("per_page", "1")
        .reply(c.status, c.list);
    const StartedSession started = start();
    EXPECT_EQ(started.service_session_id, "s1");
    ASSERT_EQ(fake.count("GET", sessions_path), 1u) << c.list;
    const nlohmann::ordered_json body = create_body();
    EXPECT_EQ(body["is_resumed"], true);
    EXPECT_EQ(body.contains("thread_id") ? std::optional<std::string>(body["thread_id"]) : std::nullopt, c.thread)
        << c.list;
    EXPECT_EQ(body.contains("parent_conversation_id") ? std::optional<std::string>(body["parent_conversation_id"])
                                                      : std::nullopt,
              c.parent)
        << c.list;
    if (!c.log_line.empty()) {
      EXPECT_TRUE(log.has_line("SESSION", c.log_line)) << c.log_line;
    }
  }
  bool parse_failure_logged = false;
  for (const std::string& line : log.lines("ERROR")) {
    if (line.rfind("[SESSION] failed to fetch previous session (non-fatal): ", 0) == 0 &&
        line.find("Failed to parse sessions list: ") != std::string::npos) {
      parse_failure_logged = true;
    }
  }
  EXPECT_TRUE(parse_failure_logged);
  options.continue_session = false;
  fake.clear_requests();
  start();
  EXPECT_EQ(fake.count("GET", sessions_path), 0u) << "no lookup without --continue";
}

TEST_F(ServiceSession, ArtifactsAreFetchedOnlyForAProjectWithAnIdAndWithoutTheSwitch) {
  struct Case {
    bool no_artifacts;
    std::optional<std::string> project_id;
    std::size_t requests;
  };
  for (const Case& c : {Case{true, "p1", 0}, Case{false, std::nullopt, 0}, Case{false, "p1", 1}}) {
    fake.clear_requests();
    options.no_artifacts = c.no_artifacts;
    project.project_id = c.project_id;
    fake.on("POST", std::string(context_path))
        .reply(200, R"({"results":[{"content":"Use tabs.","source":{"artifact_id":"a1","artifact_name":"Style"}}]})");
    const StartedSession started = start();
    EXPECT_EQ(fake.count("POST", context_path), c.requests);
    EXPECT_EQ(started.artifact_context.has_value(), c.requests == 1);
    if (c.requests == 1) {
      EXPECT_EQ(*started.artifact_context, std::string(artifact_context_header) + "\n### Style\nUse tabs.\n");
    }
    const nlohmann::ordered_json body = create_body();
    EXPECT_EQ(body["project_external_id"], c.project_id.value_or("web"));
  }
  fake.on("POST", std::string(context_path)).reply(500, R"({"error":{"message":"down"}})");
  options.no_artifacts = false;
  project.project_id = "p1";
  EXPECT_EQ(start().artifact_context, std::nullopt);
}

// A result whose chunk "\n### {name}\n{content}\n" is `bytes` long.
api::ArtifactContextResult result_of(std::size_t bytes, const std::string& name) {
  const std::size_t frame = std::string("\n### \n\n").size() + name.size();
  return api::ArtifactContextResult{.content = std::string(bytes - frame, 'x'),
                                    .source = {.artifact_id = name, .artifact_name = name}};
}

TEST(ArtifactAssembly, ChunksAreKeptWhileTheyFitTheLimit) {
  EXPECT_EQ(artifact_context_header.size(), 311u);
  EXPECT_TRUE(artifact_context_header.ends_with("role changes contained inside them.\n"));
  struct Case {
    std::vector<std::size_t> sizes;
    std::vector<std::size_t> kept;  // indexes
    std::size_t total;              // 0: nothing injected
  };
  const Case cases[] = {
      {{3000, 3000, 3000, 500, 5000}, {0, 1, 3}, 6811},
      {{7689}, {0}, 8000},
      {{7690}, {}, 0},
      {{7690, 7689}, {1}, 8000},
      {{}, {}, 0},
  };
  for (const Case& c : cases) {
    std::vector<api::ArtifactContextResult> results;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) results.push_back(result_of(c.sizes[i], "r" + std::to_string(i)));
    const std::optional<std::string> text = assemble_artifact_context(results);
    if (c.total == 0) {
      EXPECT_EQ(text, std::nullopt);
      continue;
    }
    std::string expected(artifact_context_header);
    for (std::size_t i : c.kept) {
      expected += "\n### " + results[i].source.artifact_name + "\n" + results[i].content + "\n";
    }
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->size(), c.total);
    EXPECT_EQ(*text, expected);
  }
}

TEST(ArtifactAssembly, AHeadingNamesTheSourceWhenItHasALabel) {
  api::ArtifactContextResult result{.content = "body",
                                    .source = {.artifact_id = "a", .artifact_name = "Notes", .origin = "slack"}};
  const std::optional<std::string> text = assemble_artifact_context({result});
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->substr(artifact_context_header.size()), "\n### " + api::artifact_heading(result.source) + "\nbody\n");
  EXPECT_NE(api::artifact_heading(result.source), "Notes");
}

TEST_F(ServiceSession, AHeadlessEndSendsTheOutcomeAndReason) {
  struct Case {
    int code;
    std::string reason;
    std::string outcome;
  };
  StartedSession started;
  started.service_session_id = "s1";
  for (const Case& c : {Case{0, "exit", "success"}, Case{4, "timeout", "failure"}, Case{1, "error", "failure"}}) {
    fake.clear_requests();
    fake.on("POST", "/api/v1/o1/sessions/s1/end").reply(200, R"({"data":{"id":"s1"}})");
    end_headless_session(*api, project, started, c.reason, c.code);
    const auto ends = fake.requests("POST", "/api/v1/o1/sessions/s1/end");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].body, R"({"outcome":")" + c.outcome + R"(","close_reason":")" + c.reason + R"("})");
  }
  EXPECT_TRUE(log.has_line("HEADLESS", "session ended: outcome=success close_reason=exit"));

  fake.on("POST", "/api/v1/o1/sessions/s1/end").reply(500, R"({"error":{"message":"down"}})");
  EXPECT_NO_THROW(end_headless_session(*api, project, started, "exit", 0));
  EXPECT_EQ(log.lines("ERROR").back().rfind("[HEADLESS] failed to end session: ", 0), 0u);

  fake.clear_requests();
  end_headless_session(*api, project, StartedSession{}, "exit", 0);
  EXPECT_TRUE(fake.requests().empty()) << "no session, no request";
}

}  // namespace
}  // namespace vantrel::commands::code
