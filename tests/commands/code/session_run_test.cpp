// The session run against the fake service with a stand-in agent on PATH: the native launch's
// hand-over to the sidecar (its secret files in the session's private directory, the
// auto-detected context left for the sidecar), the sidecar over that agent to the session's end,
// the headless run's exit status through the process-ending seam, with nothing secret left
// behind, and the interface's hand-over: what it is given with and without a service session,
// the summary made of what it returns, and the service session ended by the interface's
// finalisation.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <thread>

#include "commands/code/code_run.hpp"
#include "commands/code/interface_launch.hpp"
#include "commands/code/launch_modes.hpp"
#include "support/captured_debug_log.hpp"
#include "support/fake_service.hpp"
#include "support/files.hpp"
#include "support/scoped_cwd.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_env.hpp"
#include "support/temp_git_repo.hpp"
#include "tui/interface/session_finalizer.hpp"

namespace vantrel::commands::code {
namespace {

namespace fs = std::filesystem;

// Fixture in which a whole session runs with nothing real behind it: a fake service answers the
// HTTP calls, a shell script takes the agent's place on PATH, and home, working directory and temp
// directory are throwaway. A test adjusts options, puts lambdas into seams to catch what the
// launch hands over, calls run_session, and then checks the recorded requests, the agent's notes,
// the terminal text and the files left on disk. Values that exist only during the run must be
// copied out or checked inside a lambda.
class SessionRun : public ::testing::Test {
 protected:
  // Runs after all the members below are initialised, so it can use fake, repo and bin although
  // they are declared later. The routes are defaults for a run that goes well; a test registers
  // the same route again to change its answer.
  SessionRun() {
    home.set_env("VANTREL_API_URL", fake.url());
    home.set_env("VANTREL_TOKEN", "t");
    repo.add_remote("origin", "git@example.invalid:acme/web.git");
    fake.on("GET", "/api/v1/beta_status").reply(200, R"({"data":{"mode":"open"}})");
    // The ids answered here, o1 and p1, and the slug web are built into the paths of the routes
    // below, so changing one here means changing those paths and the tests' expectations with it.
    fake.on("POST", "/api/v1/projects/resolve")
        .reply(200, R"({"data":{"matched":true,"organization":{"id":"o1","name":"Acme","slug":"acme"},)"
                    R"("project":{"id":"p1","name":"Web","slug":"web","organization_id":"o1"}}})");
    fake.on("GET", "/api/v1/o1/projects/web")
        .reply(200, R"({"data":{"id":"p1","name":"Web","slug":"web","organization_id":"o1"}})");
    fake.on("GET", "/api/v1/o1/repos/lookup").reply(200, R"({"data":null})");
    fake.on("GET", "/api/v1/resources/effective").reply(200, R"({"data":[]})");
    fake.on("GET", "/api/v1/resources").reply(200, R"({"data":[]})");
    fake.on("GET", "/api/v1/o1/playbooks/for_stacks").reply(200, R"({"data":[]})");
    // The id s1 is what the end route below and the agent's noted environment ("s1 o1 p1") are
    // matched against.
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
    // Without the execute bit the script could not be started through PATH.
    fs::permissions(bin.path() / "claude", fs::perms::owner_all);
  }

  // Reads the notes back as one argument per line, the way the script's printf wrote them; an
  // argument that itself held a newline would come back as several entries.
  std::vector<std::string> agent_args() const {
    std::vector<std::string> lines;
    std::istringstream in(testing::read_file(notes.path() / "args"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Declaration order matters from here down: members are built top to bottom and destroyed in
  // reverse, so each directory exists before the guard that points at it and outlives that guard.
  testing::TempHome home;
  testing::CapturedDebugLog log;
  testing::FakeService fake;
  testing::TempGitRepo repo;
  // Makes the repository the current directory for the whole test, which is why the tests look for
  // .claude and .vantrel under repo.path().
  testing::ScopedCwd cwd{repo.path()};
  testing::TempDir bin;
  testing::TempDir notes;
  testing::TempDir tmp;
  testing::ScopedEnv path{"PATH", bin.path().string() + ":/usr/bin:/bin"};
  testing::ScopedEnv notes_env{"AGENT_NOTES", notes.path().string()};
  // A temp directory of its own lets a test claim that nothing at all is left in it, which a
  // shared one would not allow.
  testing::ScopedEnv tmpdir{"TMPDIR", tmp.path().string()};
  CodeSessionOptions options;
  output::RecordingTerminal terminal;
  // Has to follow terminal, which it is initialised from. The tests read terminal.written and
  // terminal.errors after a run, so the launch must be writing to this very object.
  LaunchSeams seams{.terminal = terminal};
};

// The lambda takes the sidecar's place and only looks at what it was given. It neither observes
// the agent nor ends the session, so whatever is cleaned up or sent here is the work of
// run_session alone.
TEST_F(SessionRun, ANativeLaunchHandsTheAgentToTheSidecar) {
  options.no_tui = true;
  options.resume = std::optional<std::string>("abc");
  std::optional<fs::path> settings;
  bool context_while_observed = false;
  // A failed ASSERT inside the lambda leaves only the lambda, not the test; that is why settings
  // is optional and is asserted again after the run.
  seams.run_sidecar = [&](SidecarLaunch& launch) {
    int status = 0;
    // Waiting here also guarantees that the agent has finished writing its notes before they are
    // read below.
    ASSERT_EQ(::waitpid(launch.agent.pid, &status, 0), launch.agent.pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(launch.org_id, "o1");
    EXPECT_EQ(launch.service_session_id, "s1");
    EXPECT_EQ(launch.capture_mode, "structured");
    EXPECT_TRUE(launch.auto_detected);
    // Recorded during the hand-over, since a look after run_session would not tell whether the
    // file was there when the sidecar needed it.
    context_while_observed = fs::exists(launch.blueprint_context);
    ASSERT_NE(launch.preparation, nullptr);
    // Copied out because the preparation, and the file with it, are released before run_session
    // returns.
    settings = launch.preparation->settings_path;
    EXPECT_EQ(fs::path(*settings).parent_path(), launch.paths.instance_dir);
    EXPECT_TRUE(fs::path(*settings).filename().string().starts_with("vantrel-sidecar-"));
    // The directory and the log are open to their owner only; group and others get no access at
    // all.
    EXPECT_EQ(testing::file_mode(launch.paths.instance_dir), 0700u);
    EXPECT_EQ(testing::file_mode(launch.paths.log_path), 0600u);
  };
  run_session(options, seams);
  ASSERT_TRUE(settings);
  const std::vector<std::string> args = agent_args();
  // Guards the two indexed reads and the end() - 2 below, which would be out of range for a
  // shorter list.
  ASSERT_GE(args.size(), 2u);
  // Only the two ends of the command line are pinned, settings first and the resume pair last;
  // what lies between may change without breaking this test.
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

// Here the seam calls the real run_sidecar_launch, so the agent is waited for, the session ended
// and the files removed by the production path. The lambda only keeps the paths and the returned
// status for the checks afterwards.
TEST_F(SessionRun, TheSidecarObservesTheNativeAgentAndEndsTheSessionAsItEnded) {
  options.no_tui = true;
  // Must be set before run_session starts the agent, which gets it through its environment; unset,
  // the script exits with 0.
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
  ASSERT_EQ(sidecar_code, 3) << "the agent's own status is the process's";
  const auto ends = fake.requests("POST", "/api/v1/o1/sessions/s1/end");
  ASSERT_EQ(ends.size(), 1u);
  const nlohmann::json end = nlohmann::json::parse(ends[0].body);
  EXPECT_EQ(end["outcome"], "failure");
  EXPECT_EQ(end["close_reason"], "error");
  // Both are dereferenced below, and both stay empty if the seam was never called.
  ASSERT_TRUE(paths && settings);
  EXPECT_FALSE(fs::exists(*settings)) << "the hook secret is gone when the sidecar ends";
  EXPECT_FALSE(fs::exists(paths->instance_dir));
  EXPECT_FALSE(fs::exists(paths->pid_path));
  EXPECT_FALSE(fs::exists(paths->socket_path));
  EXPECT_FALSE(fs::exists(repo.path() / ".claude" / "blueprint-context.md")) << "the auto-detected context is removed";
  // The log is read after the instance directory is confirmed gone, so it has to live outside that
  // directory: it is the one trace that outlasts the sidecar.
  const std::string sidecar_log = testing::read_file(paths->log_path);
  EXPECT_NE(sidecar_log.find("[SIDECAR] claude process exited\n"), std::string::npos) << sidecar_log;
  EXPECT_NE(sidecar_log.find("[SIDECAR] shutdown complete\n"), std::string::npos) << sidecar_log;
}

// A prompt makes the run headless. The exit seam is called at the point where the real process
// would end, so the clean-up is checked inside it: anything removed only later would, in a real
// run, never be removed.
TEST_F(SessionRun, AHeadlessAgentsStatusEndsTheProcessAfterTheCleanUp) {
  options.prompt = "fix it";
  options.timeout = 60;
  testing::ScopedEnv exit_status{"AGENT_EXIT", "7"};
  std::optional<int> ended_with;
  seams.exit_process = [&](int status) {
    ended_with = status;
    // TMPDIR points at this directory, so an empty one means each temporary file of the run was
    // deleted before the exit.
    EXPECT_TRUE(fs::is_empty(tmp.path())) << "nothing secret left when the process ends";
    EXPECT_FALSE(fs::exists(repo.path() / ".claude" / "blueprint-context.md"));
  };
  run_session(options, seams);
  EXPECT_EQ(ended_with, 7);
  const auto ends = fake.requests("POST", "/api/v1/o1/sessions/s1/end");
  ASSERT_EQ(ends.size(), 1u);
  // The whole body is compared, so a headless end carries the outcome and the reason and no token
  // figures, unlike the end sent by the interface's finalisation.
  EXPECT_EQ(nlohmann::json::parse(ends[0].body),
            nlohmann::json::parse(R"({"outcome":"failure","close_reason":"error"})"));
  EXPECT_EQ(testing::read_file(notes.path() / "mode"), "600\n");
  EXPECT_TRUE(log.has_line("BLUEPRINT", "removed auto-detect context file on session end"));
}

// Follows .lsp.json through its life: written with the server's port before the interface starts,
// written again by the leader monitor while the interface runs, and removed at the session's end.
// The interface lambda holds the session open long enough to see the first two.
TEST_F(SessionRun, AnInterfaceSessionRunsItsLanguageServerAndItsLeaderMonitor) {
  using namespace std::chrono_literals;
  seams.leader_monitor_period = 10ms;
  const fs::path lsp_json = repo.path() / ".claude" / ".lsp.json";
  std::string port;
  std::string rewritten;
  seams.run_interface = [&](InterfaceLaunch& launch) {
    EXPECT_EQ(launch.context.agent_env.at("ENABLE_LSP_TOOL"), "1");
    EXPECT_TRUE(launch.preparation->leader_monitor != nullptr) << "started by the launch preparation";
    EXPECT_NE(launch.context.lsp_status.state, tui::LspState::Unknown) << "the sidebar's lsp line";
    const nlohmann::json document = nlohmann::json::parse(testing::read_file(lsp_json));
    // The second argument of the vantrel entry is the port, kept as a string; the checks after the
    // run compare it with the log and with the rewritten file.
    port = document["vantrel"]["args"][1].get<std::string>();
    // The monitor's first round (at once, from the launch preparation, so possibly before this
    // point) writes the file again for this session, which leads.
    for (int wait = 0; wait < 500 && !log.has_line("LEADER_MONITOR", "became leader, generating .lsp.json"); ++wait) {
      std::this_thread::sleep_for(10ms);
    }
    // Read before the lambda returns, because the file is deleted when the session ends.
    rewritten = testing::read_file(lsp_json);
    return InterfaceOutcome{};
  };
  run_session(options, seams);
  ASSERT_FALSE(port.empty());
  // Port 0 asks the system to choose one, so finding it in the file would mean that the request
  // was written down and not the port really bound.
  EXPECT_NE(port, "0");
  // The quotes are part of the search so that only the full number matches: a port 4567 would
  // otherwise also be found inside 14567.
  EXPECT_NE(rewritten.find("\"" + port + "\""), std::string::npos) << rewritten;
  EXPECT_TRUE(log.has_line("LSP", "server started on port " + port));
  EXPECT_TRUE(log.has_line("LEADER_MONITOR", "became leader, generating .lsp.json"));
  EXPECT_FALSE(fs::exists(lsp_json)) << "the last session removes the file";
  EXPECT_TRUE(log.has_line("REGISTRY", "deregistered instance"));
}

// The file is seeded with text that is not even JSON, so rewriting or deleting it would show. With
// the flag set there is also no monitor and no leader file, and the agent's environment does not
// mention the tool.
TEST_F(SessionRun, DisableLspLeavesTheFileAndTheAgentAlone) {
  options.disable_lsp = true;
  testing::write_file(repo.path() / ".claude" / ".lsp.json", "earlier");
  seams.run_interface = [&](InterfaceLaunch& launch) {
    EXPECT_EQ(launch.context.agent_env.count("ENABLE_LSP_TOOL"), 0u);
    EXPECT_TRUE(launch.preparation->leader_monitor == nullptr);
    EXPECT_EQ(launch.context.lsp_status, tui::LspStatus{.state = tui::LspState::Unknown});
    return InterfaceOutcome{};
  };
  run_session(options, seams);
  EXPECT_EQ(testing::read_file(repo.path() / ".claude" / ".lsp.json"), "earlier");
  EXPECT_TRUE(log.has_line("LSP", "disabled via --disable-lsp flag"));
  EXPECT_FALSE(fs::exists(repo.path() / ".vantrel" / "leader"));
}

// Runs the same launch twice, with and without a service session, to show which parts depend on
// one. The outer seam checks the hand-over and then calls the real run_session_interface; the
// inner run_interface replaces just the screen, keeps a copy of its context, sets the figures and
// returns an exit status.
TEST_F(SessionRun, TheInterfaceGetsTheLaunchAndItsFiguresMakeTheSummary) {
  using namespace std::chrono_literals;
  // A fixed answer makes the warning the same whatever terminal the tests are started from.
  seams.terminal_info = [] { return output::TerminalInfo{.name = "Apple_Terminal", .tui_supported = false}; };
  fake.on("POST", "/api/v1/o1/projects/p1/artifacts/context")
      .reply(200, R"({"results":[{"content":"Use the cart API.","source":{"artifact_id":"a1",)"
                  R"("artifact_name":"Cart notes"}}]})");
  const std::string warning =
      "Apple_Terminal has limited TUI support. For the best experience, try Ghostty, iTerm2, or Warp";
  struct Case {
    std::string name;
    bool session_opens;
  };
  // Both cases share one fixture, so what the first leaves behind, such as the session route and
  // the terminal's errors, is set anew on each pass.
  for (const Case& c : {Case{"with a service session", true}, Case{"the session could not open", false}}) {
    SCOPED_TRACE(c.name);
    if (c.session_opens) {
      fake.on("POST", "/api/v1/o1/sessions")
          .reply(200, R"({"data":{"id":"s1234567890"},"meta":{"plan_info":{"plan_name":"Team","token_balance":-5}}})");
    } else {
      fake.on("POST", "/api/v1/o1/sessions").reply_error(500, "down");
    }
    // Without its event buffer and finalisation context (which holds the buffer too): they end with the run.
    std::optional<tui::SessionLaunchContext> given;
    bool had_event_buffer = false;
    bool had_shutdown = false;
    std::optional<std::uint16_t> receiver_port;
    bool settings_private = false;
    bool hooks_are_the_preparations = false;
    std::string settings_path;
    std::optional<std::string> mcp_config_path;
    // A hand-moved clock makes the duration exact: the inner lambda advances it by 75 seconds,
    // which the summary must show as 1m 15s.
    std::chrono::system_clock::time_point clock_now{std::chrono::seconds(1'700'000'000)};
    tui::RunAsyncOptions interface_options;
    interface_options.clock = [&] { return clock_now; };
    interface_options.run_interface = [&](tui::SessionLaunchContext& context, session::TelemetryHandle handle,
                                          const std::string&) -> std::uint32_t {
      // Taken as a copy, so that the resets below empty only this copy and the checks can run
      // after the launch has let go of its own context.
      given = context;
      had_event_buffer = given->event_buffer.has_value();
      given->event_buffer.reset();
      had_shutdown = given->shutdown.has_value();
      given->shutdown.reset();
      receiver_port = handle.port;
      // Checked while the interface runs, since the settings file no longer exists after
      // run_session.
      settings_private = context.settings_file && testing::file_mode(*context.settings_file) == 0600u;
      // The figures are chosen to show the summary's rounding: 1200 and 300 make 1500, printed as
      // 1.5K tokens, and 0.0123 is printed as $0.012.
      handle.state->write([](session::TelemetryState& state) {
        state.input_tokens = 1200;
        state.output_tokens = 300;
        state.cost_usd = 0.0123;
      });
      clock_now += 75s;
      return 3;
    };
    runtime::LazyRuntime unused;
    std::optional<int> ended_with;
    // Only records the status, so control comes back to run_session and the test can go on; an
    // empty ended_with means the seam was not called.
    seams.exit_process = [&](int status) { ended_with = status; };
    terminal.errors.clear();
    seams.run_interface = [&](InterfaceLaunch& launch) {
      const tui::SessionLaunchContext& handed = launch.context;
      // The lambda returns a value, and gtest's ASSERT macros work only in functions returning
      // void; hence the failure by hand and the early return before the pointer is used.
      if (launch.preparation == nullptr) {
        ADD_FAILURE() << "no preparation handed over";
        return InterfaceOutcome{};
      }
      settings_path = launch.preparation->settings_path;
      mcp_config_path = launch.preparation->mcp_config_path;
      EXPECT_EQ(handed.service_session.has_value(), c.session_opens);
      EXPECT_TRUE(fs::exists(repo.path() / ".claude" / "blueprint-context.md")) << "while the agent runs";
      // Compared by address while both objects are alive: the interface has to use the very hook
      // service the preparation started, not a second one.
      hooks_are_the_preparations =
          launch.preparation->hooks != nullptr && handed.hook_service == launch.preparation->hooks.get();
      EXPECT_TRUE(handed.client != nullptr);
      EXPECT_TRUE(handed.auth != nullptr);
      EXPECT_EQ(handed.agent_env, launch.preparation->agent_env);
      EXPECT_EQ(handed.agent_version, launch.preparation->claude_version);
      EXPECT_TRUE(handed.agent_version);
      // The challenges the hook endpoint records reach the interface.
      EXPECT_TRUE(handed.challenge_tracker);
      EXPECT_EQ(handed.challenge_tracker, launch.preparation->challenges);
      return run_session_interface(launch, unused, interface_options);
    };

    ::testing::internal::CaptureStdout();
    // Standard output is captured around this call alone, because the summary is printed there
    // while the errors go to the recording terminal.
    run_session(options, seams);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    // Checks that failed while standard output was captured reported there.
    if (HasFailure()) std::cerr << printed;

    ASSERT_TRUE(given);
    // The runtime passed in is built on first use, so one that was never built proves that nothing
    // fell back to it.
    EXPECT_FALSE(unused.built()) << "the interface runs on the session's own runtime";
    EXPECT_TRUE(receiver_port.value_or(0) != 0);
    EXPECT_TRUE(hooks_are_the_preparations);
    EXPECT_TRUE(settings_private);
    EXPECT_EQ(given->settings_file, settings_path);
    EXPECT_TRUE(mcp_config_path);
    EXPECT_EQ(given->mcp_config_file, mcp_config_path);
    EXPECT_EQ(given->terminal_warning, warning);
    EXPECT_EQ(given->org_id, "o1");
    EXPECT_EQ(given->project_id, "p1");
    EXPECT_FALSE(given->agent_debug || given->skip_permissions || given->chrome || given->no_title);
    ASSERT_TRUE(given->append_system_prompt) << "the artifact context comes without a session too";
    EXPECT_NE(given->append_system_prompt->find("Use the cart API."), std::string::npos);
    EXPECT_TRUE(given->session_context != nullptr);
    EXPECT_EQ(had_event_buffer, c.session_opens);
    EXPECT_EQ(had_shutdown, c.session_opens) << "the session's end comes with the session";
    if (c.session_opens) {
      ASSERT_TRUE(given->service_session);
      EXPECT_EQ(given->service_session->service_session_id, "s1234567890");
      EXPECT_EQ(given->service_session->org_id, "o1");
      ASSERT_TRUE(given->plan_info) << "the status bar's plan comes from the session's answer";
      EXPECT_EQ(given->plan_info->plan_name, "Team");
      EXPECT_EQ(given->plan_info->token_balance, -5);
      EXPECT_EQ(given->telemetry_config,
                (session::TelemetryConfig{.service_session_id = "s1234567890", .org_id = "o1", .plans = true}));
      EXPECT_TRUE(given->session_context->active_session != nullptr) << "run_async filled the slot";
      EXPECT_NE(printed.find("exited 3"), std::string::npos) << printed;
      EXPECT_NE(printed.find("1m 15s"), std::string::npos) << printed;
      EXPECT_NE(printed.find("1.5K tokens"), std::string::npos) << printed;
      EXPECT_NE(printed.find("$0.012"), std::string::npos) << printed;
      // The summary cuts the id to eight characters: s1234567890 appears as s1234567. The next
      // check, with one digit more, proves that it stops there.
      EXPECT_NE(printed.find("session s1234567"), std::string::npos) << printed;
      EXPECT_EQ(printed.find("session s12345678"), std::string::npos) << printed;
      // Its finalisation context was dropped above: the session was never ended, and that is said.
      EXPECT_EQ(ended_with, 1);
      EXPECT_NE(terminal.errors.find("Upload to the service failed: the session could not be ended."),
                std::string::npos)
          << terminal.errors;
    } else {
      // The agent's 3 is shown in the summary but does not become the process's status: the seam
      // is not called here, and with a session it gets 1 for the undelivered end.
      EXPECT_EQ(ended_with, std::nullopt) << "no service session, nothing to deliver";
      EXPECT_FALSE(given->service_session);
      EXPECT_FALSE(given->telemetry_config);
      EXPECT_NE(printed.find("exited 3"), std::string::npos) << printed;
      EXPECT_EQ(printed.find("tokens"), std::string::npos) << "no figures without a session: " << printed;
      EXPECT_EQ(printed.find("1m 15s"), std::string::npos) << printed;
    }
    EXPECT_FALSE(fs::exists(settings_path)) << "released after the interface";
    EXPECT_FALSE(fs::exists(repo.path() / ".claude" / "blueprint-context.md")) << "the auto-detected file is gone";
  }
}

// The inner lambda calls the real finaliser where the interface would, with the context the launch
// put together. The request it sends is then checked for the outcome, the reason and the token
// figures set in the shared telemetry state.
TEST_F(SessionRun, TheInterfacesFinalisationEndsTheServiceSession) {
  using namespace std::chrono_literals;
  const std::string end_path = "/api/v1/o1/sessions/s1/end";
  struct Case {
    std::string name;
    bool session_opens;
    std::uint32_t agent_exit;
  };
  for (const Case& c : {Case{"the agent failed", true, 4}, Case{"the agent ended well", true, 0},
                        Case{"no service session", false, 0}}) {
    SCOPED_TRACE(c.name);
    // Forgets the earlier case's requests, so that the count of exactly one end holds for each
    // case by itself.
    fake.clear_requests();
    if (c.session_opens) {
      fake.on("POST", "/api/v1/o1/sessions").reply(200, R"({"data":{"id":"s1"}})");
    } else {
      fake.on("POST", "/api/v1/o1/sessions").reply_error(500, "down");
    }
    bool had_shutdown = false;
    std::vector<std::uint8_t> steps;
    tui::RunAsyncOptions interface_options;
    interface_options.run_interface = [&](tui::SessionLaunchContext& context, session::TelemetryHandle handle,
                                          const std::string&) -> std::uint32_t {
      had_shutdown = context.shutdown.has_value();
      // Without a service session there is no finalisation context, so the agent's status is
      // returned and nothing is sent.
      if (!context.shutdown) return c.agent_exit;
      const session::shutdown_ops::ShutdownContext& shutdown = *context.shutdown;
      // What the launch gave and what the run made itself, the same objects the interface uses.
      EXPECT_EQ(shutdown.org_id, "o1");
      EXPECT_EQ(shutdown.service_session_id, "s1");
      EXPECT_EQ(shutdown.stats_service_session_id, "s1");
      // These are comparisons of identity: the finaliser must see the same client, telemetry state
      // and active-session slot as the interface, or it would report figures nobody had updated.
      EXPECT_EQ(shutdown.client, context.client);
      EXPECT_EQ(shutdown.telemetry, handle.state);
      EXPECT_TRUE(shutdown.active_session != nullptr);
      EXPECT_EQ(shutdown.active_session, context.session_context->active_session);
      EXPECT_TRUE(shutdown.event_buffer.has_value());
      EXPECT_TRUE(shutdown.streamer != nullptr);
      // Both sides are resolved first because a temp directory may be reached through a symbolic
      // link, and then the same place has two spellings.
      EXPECT_EQ(fs::weakly_canonical(shutdown.working_dir.value_or("")), fs::weakly_canonical(repo.path()));
      handle.state->write([](session::TelemetryState& state) {
        state.input_tokens = 1200;
        state.output_tokens = 300;
        state.cost_usd = 0.5;
      });
      auto [sender, receiver] = tui::progress_channel();
      tui::session_finalizer(shutdown)(sender, c.agent_exit);
      while (std::optional<std::uint8_t> step = receiver.try_receive()) steps.push_back(*step);
      return c.agent_exit;
    };
    runtime::LazyRuntime unused;
    seams.run_interface = [&](InterfaceLaunch& launch) {
      return run_session_interface(launch, unused, interface_options);
    };
    ::testing::internal::CaptureStdout();
    run_session(options, seams);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    if (HasFailure()) std::cerr << printed;

    EXPECT_EQ(had_shutdown, c.session_opens);
    if (!c.session_opens) {
      EXPECT_EQ(fake.count("POST", end_path), 0u);
      continue;
    }
    // Progress must arrive complete and in order, with no step skipped or repeated.
    EXPECT_EQ(steps, (std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5, 6}));
    const auto ends = fake.requests("POST", end_path);
    ASSERT_EQ(ends.size(), 1u) << "ended once, by the finalisation";
    const nlohmann::json body = nlohmann::json::parse(ends[0].body);
    // The agent's status decides both fields: 4 gives failure and error, 0 gives success and exit.
    EXPECT_EQ(body["outcome"], c.agent_exit == 0 ? "success" : "failure");
    EXPECT_EQ(body["close_reason"], c.agent_exit == 0 ? "exit" : "error");
    EXPECT_EQ(body["input_tokens"], 1200);
    EXPECT_EQ(body["output_tokens"], 300);
  }
}

// The interface's end says what its finalisation could not deliver, as a headless run's does, and
// the process does not end as a success then.
TEST_F(SessionRun, TheInterfacesEndSaysWhatWasLostAndFailsTheExitStatus) {
  using namespace std::chrono_literals;
  const std::string events_path = "/api/v1/o1/observability/sessions/s1/events";
  const std::string end_path = "/api/v1/o1/sessions/s1/end";
  // The full text is expected, so the count, the wording and the advice line are all fixed; the 1
  // is the single event pushed in the lambda below.
  const std::string lost =
      "\u2717 Upload to the service failed: 1 event not delivered, and the session could not be ended.\n"
      "  Run `vantrel sessions import` later: it uploads this session from the agent's transcript.\n";
  const std::string dropped = "\u26a0 1 hook event was dropped while the session ran (the service was told how many)\n";
  struct Case {
    std::string name;
    int events_status;
    int end_status;
    std::optional<int> exit_status;  // none: the process ends as a success
    std::string said;
  };
  // The three cases separate a loss from a refusal. With 503 on both routes the event and the end
  // are undelivered and the status is 1; with 422 the event is dropped, which is reported, but the
  // session still ends and the process counts as a success.
  for (const Case& c :
       {Case{"all delivered", 200, 200, std::nullopt, ""}, Case{"the service is down at the end", 503, 503, 1, lost},
        Case{"the event was refused", 422, 200, std::nullopt, dropped}}) {
    SCOPED_TRACE(c.name);
    fake.clear_requests();
    terminal.errors.clear();
    if (c.events_status == 200) {
      fake.on("POST", events_path).reply(200, R"({"data":{"accepted":true,"items_stored":1}})");
    } else {
      fake.on("POST", events_path).reply_error(c.events_status, "no");
    }
    if (c.end_status == 200) {
      fake.on("POST", end_path).reply(200, R"({"data":{"id":"s1"}})");
    } else {
      fake.on("POST", end_path).reply_error(c.end_status, "down");
    }
    tui::RunAsyncOptions interface_options;
    interface_options.run_interface = [&](tui::SessionLaunchContext& context, session::TelemetryHandle,
                                          const std::string&) -> std::uint32_t {
      if (!context.shutdown || !context.shutdown->event_buffer) {
        ADD_FAILURE() << "no finalisation context";
        return 0;
      }
      // A copy, so that the shorter limit and the removed session_end apply to this finaliser and
      // leave the launch's context as it was.
      session::shutdown_ops::ShutdownContext shutdown = *context.shutdown;
      // Keeps the failing case short: the finaliser gives up after a second and a half, well
      // inside the ten seconds allowed below.
      shutdown.end_limit = 1500ms;
      shutdown.session_end.reset();  // no agent here to send SessionEnd
      shutdown.event_buffer->push_event(
          types::api::BufferedEvent{"UserPromptSubmit", "2026-01-02T03:04:05+00:00", {{"prompt", "fix it"}}});
      auto [sender, receiver] = tui::progress_channel();
      tui::session_finalizer(shutdown)(sender, 0);
      return 0;
    };
    runtime::LazyRuntime unused;
    seams.run_interface = [&](InterfaceLaunch& launch) {
      return run_session_interface(launch, unused, interface_options);
    };
    std::optional<int> ended_with;
    seams.exit_process = [&](int status) { ended_with = status; };
    ::testing::internal::CaptureStdout();
    const auto started = std::chrono::steady_clock::now();
    run_session(options, seams);
    const auto took = std::chrono::steady_clock::now() - started;
    const std::string printed = ::testing::internal::GetCapturedStdout();
    if (HasFailure()) std::cerr << printed;

    // An empty optional on both sides means the exit seam was not called, which is how a
    // successful end looks here.
    EXPECT_EQ(ended_with, c.exit_status);
    // Compared as a whole and not searched, so a run that delivered everything must have written
    // no error text at all.
    EXPECT_EQ(terminal.errors, c.said);
    EXPECT_NE(printed.find("completed"), std::string::npos) << "the summary comes first: " << printed;
    EXPECT_LT(took, 10s) << "bounded by the end's limit";
    // At least one and not exactly one, because an end answered with 503 may be sent more than
    // once.
    EXPECT_GE(fake.count("POST", end_path), 1u);
  }
}

// The sidecar's end, the same: a session the service would not end is no success.
TEST_F(SessionRun, TheSidecarsEndSaysWhatWasLostAndFailsTheExitStatus) {
  options.no_tui = true;
  // A 400 is a refusal by the service, in contrast to the 503 above, and so a single request is
  // expected.
  fake.on("POST", "/api/v1/o1/sessions/s1/end").reply_error(400, "closed already");
  std::optional<int> sidecar_code;
  std::optional<services::InstancePaths> paths;
  seams.run_sidecar = [&](SidecarLaunch& launch) {
    paths = launch.paths;
    // By address: the sidecar's messages must go to the terminal that the test reads afterwards.
    EXPECT_EQ(launch.terminal, &seams.terminal);
    sidecar_code = run_sidecar_launch(launch);
  };
  run_session(options, seams);
  // AGENT_EXIT is not set, so the agent exits with 0 and the 1 can only come from the failed end.
  EXPECT_EQ(sidecar_code, 1) << "the agent ended well, the session's end did not";
  EXPECT_EQ(fake.count("POST", "/api/v1/o1/sessions/s1/end"), 1u) << "a refusal is not tried again";
  EXPECT_NE(terminal.errors.find("\u2717 Upload to the service failed: the session could not be ended.\n"),
            std::string::npos)
      << terminal.errors;
  EXPECT_NE(terminal.errors.find("vantrel sessions import"), std::string::npos) << terminal.errors;
  ASSERT_TRUE(paths);
  const std::string sidecar_log = testing::read_file(paths->log_path);
  EXPECT_NE(sidecar_log.find("session end: 0 events and 0 transcript turns not delivered, 0 events dropped, not ended"),
            std::string::npos)
      << sidecar_log;
}

// The sidebar's lsp line for each launch state of the language-server integration.
TEST(InterfaceLaunch, TheSidebarShowsTheLanguageServersLaunchState) {
  using tui::LspState;
  // Pairs a launch state with the status expected for it. Only the ready index carries a file
  // count; a server running without an index is shown as running with no number.
  struct Case {
    code_lsp::LspLaunchState launch;
    tui::LspStatus shown;
  };
  for (const Case& c :
       {Case{code_lsp::LspDisabled{}, {.state = LspState::Unknown}},
        Case{code_lsp::LspPluginNotEnabled{}, {.state = LspState::PluginOff}},
        Case{code_lsp::LspServerNotRunning{}, {.state = LspState::Failed}},
        Case{code_lsp::LspIndexUnavailable{}, {.state = LspState::Running}},
        Case{code_lsp::LspIndexReady{.files = 1234}, {.state = LspState::RunningWithFiles, .indexed_files = 1234}}}) {
    // The index of the alternative held names the failing case, as the states have no printable
    // name here.
    SCOPED_TRACE(c.launch.index());
    EXPECT_EQ(sidebar_lsp_status(c.launch), c.shown);
  }
}

// The sidebar's chain is the service session's place in its thread, when the service gave one.
TEST(InterfaceLaunch, TheSidebarsChainIsTheSessionsThreadPosition) {
  StartedSession started{.service_session_id = "s1", .thread_position = types::api::ThreadPosition{2, 3}};
  // Holds started by reference, so each call sees the latest changes, and builds a new context
  // each time, so no chain can be left over from the call before.
  const auto chain_of = [&started] {
    tui::SessionLaunchContext context;
    add_service_session(context, started, nullptr);
    return context.chain;
  };
  EXPECT_EQ(chain_of().position, 2u);
  EXPECT_EQ(chain_of().total, 3u);
  // The largest values must come through unchanged, which rules out arithmetic that would wrap,
  // such as adding one to UINT32_MAX and getting 0.
  started.thread_position = types::api::ThreadPosition{UINT32_MAX, UINT32_MAX};
  EXPECT_EQ(chain_of().position, UINT32_MAX);
  EXPECT_EQ(chain_of().total, UINT32_MAX);
  started.thread_position.reset();  // a thread of one session, or none
  EXPECT_FALSE(chain_of().position);
  started.service_session_id.reset();  // no service session: no chain either
  // The position is put back so that the missing session id is the only thing that can keep the
  // chain empty.
  started.thread_position = types::api::ThreadPosition{2, 3};
  EXPECT_FALSE(chain_of().position);
}

}  // namespace
}  // namespace vantrel::commands::code
