// The session run against the fake service with a stand-in agent on PATH: the native launch's
// hand-over to the sidecar (its secret files in the session's private directory, the
// auto-detected context left for the sidecar), the sidecar over that agent to the session's end,
// and the headless run's exit status through the process-ending seam, with nothing secret left
// behind.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "commands/code/code_run.hpp"
#include "commands/code/launch_modes.hpp"
#include "support/captured_debug_log.hpp"
#include "support/fake_service.hpp"
#include "support/files.hpp"
#include "support/scoped_cwd.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_env.hpp"
#include "support/temp_git_repo.hpp"

namespace vantrel::commands::code {
namespace {

namespace fs = std::filesystem;

class SessionRun : public ::testing::Test {
 protected:
  SessionRun() {
    home.set_env("VANTREL_API_URL", fake.url());
    home.set_env("VANTREL_TOKEN", "t");
    repo.add_remote("origin", "git@example.invalid:acme/web.git");
    fake.on("GET", "/api/v1/beta_status").reply(200, R"({"data":{"mode":"open"}})");
    fake.on("POST", "/api/v1/projects/resolve")
        .reply(200, R"({"data":{"matched":true,"organization":{"id":"o1","name":"Acme","slug":"acme"},)"
                    R"("project":{"id":"p1","name":"Web","slug":"web","organization_id":"o1"}}})");
    fake.on("GET", "/api/v1/o1/projects/web")
        .reply(200, R"({"data":{"id":"p1","name":"Web","slug":"web","organization_id":"o1"}})");
    fake.on("GET", "/api/v1/o1/repos/lookup").reply(200, R"({"data":null})");
    fake.on("GET", "/api/v1/resources/effective").reply(200, R"({"data":[]})");
    fake.on("GET", "/api/v1/resources").reply(200, R"({"data":[]})");
    fake.on("GET", "/api/v1/o1/playbooks/for_stacks").reply(200, R"({"data":[]})");
    fake.on("POST", "/api/v1/o1/sessions").reply(200, R"({"data":{"id":"s1"}})");
    fake.on("POST", "/api/v1/o1/projects/p1/artifacts/context").reply(200, R"({"results":[]})");
    fake.on("GET", "/api/v1/o1/projects/p1/blueprints/active")
        .reply(200, R"({"active_blueprint":{"id":"b1","name":"Checkout","status":"active"},"user_tasks":[]})");
    fake.on("POST", "/api/v1/o1/sessions/s1/end").reply(200, R"({"data":{"id":"s1"}})");
    // The stand-in agent notes its arguments and the settings file's mode, then exits with $AGENT_EXIT.
    testing::write_file(bin.path() / "claude",
                        "#!/bin/sh\n[ \"$1\" = --version ] && { echo '2.1.346 (Claude Code)'; exit 0; }\n"
                        "printf '%s\\n' \"$@\" >\"$AGENT_NOTES/args\"\n"
                        "s=; p=; for a in \"$@\"; do [ \"$p\" = --settings ] && s=$a; p=$a; done\n"
                        "stat -c %a \"$s\" >\"$AGENT_NOTES/mode\"\n"
                        "echo \"$VANTREL_SESSION_ID $VANTREL_ORG_ID $VANTREL_PROJECT_ID\" >\"$AGENT_NOTES/env\"\n"
                        "exit ${AGENT_EXIT:-0}\n");
    fs::permissions(bin.path() / "claude", fs::perms::owner_all);
  }

  std::vector<std::string> agent_args() const {
    std::vector<std::string> lines;
    std::istringstream in(testing::read_file(notes.path() / "args"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  testing::TempHome home;
  testing::CapturedDebugLog log;
  testing::FakeService fake;
  testing::TempGitRepo repo;
  testing::ScopedCwd cwd{repo.path()};
  testing::TempDir bin;
  testing::TempDir notes;
  testing::TempDir tmp;
  testing::ScopedEnv path{"PATH", bin.path().string() + ":/usr/bin:/bin"};
  testing::ScopedEnv notes_env{"AGENT_NOTES", notes.path().string()};
  testing::ScopedEnv tmpdir{"TMPDIR", tmp.path().string()};
  CodeSessionOptions options;
  output::RecordingTerminal terminal;
  LaunchSeams seams{.terminal = terminal};
};

TEST_F(SessionRun, ANativeLaunchHandsTheAgentToTheSidecar) {
  options.no_tui = true;
  options.resume = std::optional<std::string>("abc");
  std::optional<fs::path> settings;
  bool context_while_observed = false;
  seams.run_sidecar = [&](SidecarLaunch& launch) {
    int status = 0;
    ASSERT_EQ(::waitpid(launch.agent.pid, &status, 0), launch.agent.pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(launch.org_id, "o1");
    EXPECT_EQ(launch.session_id, "s1");
    EXPECT_EQ(launch.capture_mode, "structured");
    EXPECT_TRUE(launch.auto_detected);
    context_while_observed = fs::exists(launch.blueprint_context);
    ASSERT_NE(launch.preparation, nullptr);
    settings = launch.preparation->settings_path;
    EXPECT_EQ(fs::path(*settings).parent_path(), launch.paths.instance_dir);
    EXPECT_TRUE(fs::path(*settings).filename().string().starts_with("vantrel-sidecar-"));
    EXPECT_EQ(testing::file_mode(launch.paths.instance_dir), 0700u);
    EXPECT_EQ(testing::file_mode(launch.paths.log_path), 0600u);
  };
  run_session(options, seams);
  ASSERT_TRUE(settings);
  const std::vector<std::string> args = agent_args();
  ASSERT_GE(args.size(), 2u);
  EXPECT_EQ(args[0], "--settings");
  EXPECT_EQ(args[1], settings->string());
  EXPECT_EQ(std::vector<std::string>(args.end() - 2, args.end()), (std::vector<std::string>{"--resume", "abc"}));
  EXPECT_EQ(testing::read_file(notes.path() / "mode"), "600\n");
  EXPECT_EQ(testing::read_file(notes.path() / "env"), "s1 o1 p1\n");
  EXPECT_TRUE(context_while_observed) << "the context file stays for the sidecar";
  EXPECT_FALSE(fs::exists(*settings)) << "released with the preparation";
  EXPECT_NE(terminal.written.find("vantrel is observing this session in the background"), std::string::npos);
  EXPECT_EQ(fake.count("POST", "/api/v1/o1/sessions/s1/end"), 0u) << "the sidecar ends the session";
}

TEST_F(SessionRun, TheSidecarObservesTheNativeAgentAndEndsTheSessionAsItEnded) {
  options.no_tui = true;
  testing::ScopedEnv exit_status{"AGENT_EXIT", "3"};
  std::optional<int> sidecar_code;
  std::optional<services::InstancePaths> paths;
  std::optional<fs::path> settings;
  seams.run_sidecar = [&](SidecarLaunch& launch) {
    paths = launch.paths;
    settings = launch.preparation->settings_path;
    sidecar_code = run_sidecar_launch(launch);
  };
  run_session(options, seams);
  ASSERT_EQ(sidecar_code, 0);
  const auto ends = fake.requests("POST", "/api/v1/o1/sessions/s1/end");
  ASSERT_EQ(ends.size(), 1u);
  const nlohmann::json end = nlohmann::json::parse(ends[0].body);
  EXPECT_EQ(end["outcome"], "failure");
  EXPECT_EQ(end["close_reason"], "error");
  ASSERT_TRUE(paths && settings);
  EXPECT_FALSE(fs::exists(*settings)) << "the hook secret is gone when the sidecar ends";
  EXPECT_FALSE(fs::exists(paths->instance_dir));
  EXPECT_FALSE(fs::exists(paths->pid_path));
  EXPECT_FALSE(fs::exists(paths->socket_path));
  EXPECT_FALSE(fs::exists(repo.path() / ".claude" / "blueprint-context.md")) << "the auto-detected context is removed";
  const std::string sidecar_log = testing::read_file(paths->log_path);
  EXPECT_NE(sidecar_log.find("[SIDECAR] claude process exited\n"), std::string::npos) << sidecar_log;
  EXPECT_NE(sidecar_log.find("[SIDECAR] shutdown complete\n"), std::string::npos) << sidecar_log;
}

TEST_F(SessionRun, AHeadlessAgentsStatusEndsTheProcessAfterTheCleanUp) {
  options.prompt = "fix it";
  options.timeout = 60;
  testing::ScopedEnv exit_status{"AGENT_EXIT", "7"};
  std::optional<int> ended_with;
  seams.exit_process = [&](int status) {
    ended_with = status;
    EXPECT_TRUE(fs::is_empty(tmp.path())) << "nothing secret left when the process ends";
    EXPECT_FALSE(fs::exists(repo.path() / ".claude" / "blueprint-context.md"));
  };
  run_session(options, seams);
  EXPECT_EQ(ended_with, 7);
  const auto ends = fake.requests("POST", "/api/v1/o1/sessions/s1/end");
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(ends[0].body),
            nlohmann::json::parse(R"({"outcome":"failure","close_reason":"error"})"));
  EXPECT_EQ(testing::read_file(notes.path() / "mode"), "600\n");
  EXPECT_TRUE(log.has_line("BLUEPRINT", "removed auto-detect context file on session end"));
}

TEST_F(SessionRun, AnInterfaceSessionRunsItsLanguageServerAndItsLeaderMonitor) {
  using namespace std::chrono_literals;
  seams.leader_monitor_period = 10ms;
  const fs::path lsp_json = repo.path() / ".claude" / ".lsp.json";
  std::string port;
  std::string rewritten;
  seams.run_interface = [&](SessionLaunchContext& context) {
    EXPECT_EQ(context.agent_env.at("ENABLE_LSP_TOOL"), "1");
    const nlohmann::json document = nlohmann::json::parse(testing::read_file(lsp_json));
    port = document["vantrel"]["args"][1].get<std::string>();
    // The monitor's first round writes the file again for this session, which leads.
    fs::remove(lsp_json);
    for (int wait = 0; wait < 500 && !fs::exists(lsp_json); ++wait) std::this_thread::sleep_for(10ms);
    rewritten = testing::read_file(lsp_json);
    return InterfaceOutcome{};
  };
  run_session(options, seams);
  ASSERT_FALSE(port.empty());
  EXPECT_NE(port, "0");
  EXPECT_NE(rewritten.find("\"" + port + "\""), std::string::npos) << rewritten;
  EXPECT_TRUE(log.has_line("LSP", "server started on port " + port));
  EXPECT_TRUE(log.has_line("LEADER_MONITOR", "became leader, generating .lsp.json"));
  EXPECT_FALSE(fs::exists(lsp_json)) << "the last session removes the file";
  EXPECT_TRUE(log.has_line("REGISTRY", "deregistered instance"));
}

TEST_F(SessionRun, DisableLspLeavesTheFileAndTheAgentAlone) {
  options.disable_lsp = true;
  testing::write_file(repo.path() / ".claude" / ".lsp.json", "earlier");
  seams.run_interface = [&](SessionLaunchContext& context) {
    EXPECT_EQ(context.agent_env.count("ENABLE_LSP_TOOL"), 0u);
    return InterfaceOutcome{};
  };
  run_session(options, seams);
  EXPECT_EQ(testing::read_file(repo.path() / ".claude" / ".lsp.json"), "earlier");
  EXPECT_TRUE(log.has_line("LSP", "disabled via --disable-lsp flag"));
  EXPECT_FALSE(fs::exists(repo.path() / ".vantrel" / "leader"));
}

}  // namespace
}  // namespace vantrel::commands::code
