// The session's background side: the receiver, which periodic tasks a launch starts, their stop
// order, the shared cells, the session's figures, and a failing interface.

#include "tui/interface/run_async.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "errors/app_error.hpp"
#include "runtime/shutdown_signal.hpp"
#include "services/client/api_client.hpp"
#include "services/sign_in/auth_manager.hpp"
#include "support/captured_debug_log.hpp"
#include "support/fake_service.hpp"
#include "support/http_client.hpp"
#include "tui/interface/launchers.hpp"
#include "tui/session_end_service.hpp"

namespace vantrel::tui {
namespace {

using namespace std::chrono_literals;

// Runs a whole session launch against stub task bodies and a stub interface, so that tests can see
// what the launch starts, hands over and reports. A test fills a SessionLaunchContext and passes
// it to run(), which blocks until the coroutine has finished. Meanwhile the task stubs write their
// inputs to the notes, and the interface stub copies what it is given into members that the test
// reads afterwards. The debug log supplies the rest, above all the order in which tasks stop.
// Tests that need other behaviour replace an entry of the options before the run.
class RunAsync : public ::testing::Test {
 protected:
  RunAsync() {
    // The stub bodies below never touch this client, so nothing has to listen at the address for
    // them.
    client = services::ApiClient::create(services::ApiClientOptions{.base_url = "http://127.0.0.1:9"});
    // With these hooks the manager gets a fixed time, its sleeps return at once and its log lines
    // are dropped, which keeps them out of the log the tests read.
    auth = std::make_shared<services::AuthManager>(
        client, services::AuthManager::Hooks{.now_unix_seconds = [] { return std::int64_t{1'700'000'000}; },
                                             .sleep = [](std::chrono::milliseconds) {},
                                             .log = [](std::string_view, std::string_view) {}});
    // Each body notes its start and its inputs, then runs until it is cancelled.
    options.tasks.token_refresh = [this](TokenRefreshInputs) { return idle("token_refresh"); };
    // An absent organisation is noted as "-", which keeps it distinct from an empty id.
    options.tasks.plan_sync = [this](PlanSyncInputs inputs) {
      note("plan_sync session=" + inputs.service_session_id + " org=" + inputs.org_id.value_or("-"));
      return idle("plan_sync");
    };
    // The cell is read when the body starts, so the note proves that the active session was
    // already in place by then. The body dereferences it unchecked and so relies on the run
    // supplying a cell whenever it starts this task.
    options.tasks.telemetry_update = [this](TelemetryUpdateInputs inputs) {
      note("telemetry_update org=" + inputs.org_id + " active=" + inputs.active_session->get());
      return idle("telemetry_update");
    };
    options.tasks.blueprint_poll = [this](BlueprintPollInputs inputs) {
      note("blueprint_poll " + inputs.org_id + "/" + inputs.project_id);
      return idle("blueprint_poll");
    };
    // The order inside matters little to the run, but each step checks something that must be
    // ready before the interface is called: the receiver must already answer requests, and the
    // plan and session cells must already be in the launch context.
    options.run_interface = [this](SessionLaunchContext& launch, session::TelemetryHandle handle,
                                   const std::string& endpoint) -> std::uint32_t {
      seen_endpoint = endpoint;
      receiver_status = testing::http_request(handle.port, "POST", "/v1/logs", "{}").status;
      // These figures go straight into the state shared with the receiver. The outcome is expected
      // to add the two token counts, 100 + 20 = 120, and to carry over the cost and the agent
      // session id.
      handle.state->write([](session::TelemetryState& state) {
        state.input_tokens = 100;
        state.output_tokens = 20;
        state.cost_usd = 0.25;
        state.agent_session_id = "agent-1";
      });
      // A missing cell and a cell without a plan both end up as nullopt here.
      plan_at_start = launch.active_plan ? launch.active_plan->read() : std::nullopt;
      // Holding the shared pointer keeps the cell alive after the launch context is gone, so that
      // a test can still read it once the run is over. It is assigned on each call, so a loop over
      // cases doesn't see the cell of an earlier one.
      active_session = launch.session_context ? launch.session_context->active_session : nullptr;
      // Moving the clock by hand makes the session last exactly 42 seconds without any waiting.
      clock_now += 42s;
      // A value other than 0 shows that the exit code is passed through and isn't merely a
      // default.
      return 7;
    };
    options.clock = [this] { return clock_now; };
  }

  // The signal belongs to this coroutine alone, so nothing can trigger it and the wait ends only
  // by cancellation. A body that returned by itself would leave the run with no running task to
  // stop.
  runtime::Task<void> idle(std::string name) {
    auto never = std::make_shared<runtime::ShutdownSignal>();
    co_await never->wait();
  }
  // The runtime has two I/O threads, so several bodies may note their start at the same moment;
  // the lock keeps the vector intact.
  void note(std::string text) {
    std::lock_guard lock(mutex);
    notes.push_back(std::move(text));
  }

  // An exception from the coroutine comes out of this call. The context is moved in, so each run
  // needs a new one.
  RunOutcome run(SessionLaunchContext context) { return rt.block_on(run_async(rt, std::move(context), options)); }

  testing::TempHome home;
  testing::CapturedDebugLog log;
  // Members are destroyed in reverse order, so the log and the home still exist while the runtime
  // winds down.
  runtime::Runtime rt{{.io_threads = 2, .blocking_threads = 2}};
  std::shared_ptr<services::ApiClient> client;
  std::shared_ptr<services::AuthManager> auth;
  RunAsyncOptions options;
  std::mutex mutex;
  std::vector<std::string> notes;
  std::string seen_endpoint;
  int receiver_status = 0;
  std::optional<session::CapturedPlan> plan_at_start;
  std::shared_ptr<session::ActiveSessionCell> active_session;
  // Read by the clock hook at each call, so a change made during the run takes effect at once.
  std::chrono::system_clock::time_point clock_now = std::chrono::system_clock::from_time_t(1'700'000'000);
};

// Gives the task names in the order of their log lines, which is the order of stopping.
// "plan_sync: background task stopped" yields "plan_sync"; the suffix itself contains a colon, so
// the search for one can't fail.
std::vector<std::string> stopped(const std::vector<std::string>& tui_lines) {
  std::vector<std::string> names;
  for (const std::string& line : tui_lines) {
    if (line.ends_with(": background task stopped")) names.push_back(line.substr(0, line.find(':')));
  }
  return names;
}

// Read together, the rows give the conditions: token_refresh needs both the manager and the
// client; telemetry_update needs the client and an organisation in the configuration; plan_sync
// runs even without a client once the configuration has plans on; blueprint_poll needs the client,
// a project and an organisation, which may come from the context or the configuration.
TEST_F(RunAsync, TheLaunchDecidesWhichTasksStartAndTheyStopInOrder) {
  struct Case {
    std::string name;
    bool auth, client;
    std::optional<std::string> org, project;
    std::optional<session::TelemetryConfig> config;
    std::vector<std::string> tasks;  // in stop order
    // Also true where both ids are present but the client is missing, since the same skip line is
    // expected then.
    bool blueprint_skipped;
  };
  // The fields are the service session, the organisation and whether plans are on.
  const session::TelemetryConfig full{"s1", "o1", true};
  const session::TelemetryConfig no_org{"s1", std::nullopt, false};
  const std::vector<Case> cases = {
      {"nothing", false, false, {}, {}, {}, {}, true},
      {"auth without client", true, false, "o1", "p1", {}, {}, true},
      {"client only, ids in the context", false, true, "o1", "p1", {}, {"blueprint_poll"}, false},
      {"everything",
       true,
       true,
       std::nullopt,
       "p1",
       full,
       {"token_refresh", "telemetry_update", "plan_sync", "blueprint_poll"},
       false},
      {"plans off, no organisation", true, true, std::nullopt, std::nullopt, no_org, {"token_refresh"}, true},
      {"configuration without a client", false, false, "o1", "p1", full, {"plan_sync"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Deleting the file and switching the logger off and on gives each case a log of its own.
    // Without this, stopped() would also return the names from earlier cases.
    std::filesystem::remove(*output::debug_logger::log_file_path());
    output::debug_logger::init(false);
    output::debug_logger::init(true);
    SessionLaunchContext context;
    if (c.auth) context.auth = auth;
    if (c.client) context.client = client;
    context.org_id = c.org;
    context.project_id = c.project;
    context.telemetry_config = c.config;
    // The interface stub finds the active session cell through this object; without it the stub
    // would record null even for a configuration with an organisation.
    context.session_context = std::make_shared<InterfaceSessionContext>();
    const RunOutcome outcome = run(std::move(context));
    EXPECT_EQ(outcome.exit_code, 7);
    EXPECT_EQ(receiver_status, 200);
    const std::vector<std::string> tui = log.lines("TUI");
    EXPECT_EQ(stopped(tui), c.tasks);
    const bool refresh_logged =
        std::find(tui.begin(), tui.end(), "token_refresh: background task started (interval: 3.5h)") != tui.end();
    EXPECT_EQ(refresh_logged, c.auth && c.client);
    EXPECT_EQ(log.has_line("BLUEPRINT_POLL", "skipping — missing org_id or project_id"), c.blueprint_skipped);
    EXPECT_TRUE(log.has_line("TUI", "run_async: session telemetry server started: " + seen_endpoint));
    // The figures depend on the configuration alone: the row with a client and ids but no
    // configuration has none.
    EXPECT_EQ(outcome.stats.has_value(), c.config.has_value());
    // A configuration is not enough for a cell; it must name an organisation too, as the no_org
    // row shows.
    EXPECT_EQ(active_session != nullptr, c.config && c.config->org_id);
  }
}

TEST_F(RunAsync, CellsInputsAndTheSessionsFigures) {
  // The plan must be on disk before the run, because the scan at startup is expected to find it
  // before the interface is called.
  std::filesystem::create_directories(".claude/work");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement. One
  // ticked box of three gives the (1/3) in the log, and the file name without its extension gives
  // the slug.
  std::ofstream(".claude/work/fix-login.md") << "# Fix login\n\n- [x] find it\n- [ ] fix it\n- [ ] test it\n";
  SessionLaunchContext context;
  // No organisation is set on the context itself, so the o1 in the blueprint_poll note can only
  // come from the configuration.
  context.client = client;
  context.project_id = "p1";
  context.telemetry_config = session::TelemetryConfig{"s1", "o1", true};
  context.session_context = std::make_shared<InterfaceSessionContext>();
  const RunOutcome outcome = run(std::move(context));
  ASSERT_TRUE(plan_at_start);  // found before the interface started
  EXPECT_EQ(plan_at_start->slug, "fix-login");
  EXPECT_TRUE(log.has_line("TUI", "plan_monitor: startup: found work plan slug=fix-login (1/3)"));
  EXPECT_TRUE(log.has_line("TUI", "plan_monitor: started"));
  ASSERT_TRUE(active_session);
  EXPECT_EQ(active_session->get(), "s1");
  // The bodies run concurrently and may start in any order, so the notes are sorted before they
  // are compared.
  std::sort(notes.begin(), notes.end());
  EXPECT_EQ(notes, (std::vector<std::string>{"blueprint_poll o1/p1", "plan_sync session=s1 org=o1",
                                             "telemetry_update org=o1 active=s1"}));
  ASSERT_TRUE(outcome.stats);
  EXPECT_EQ(outcome.stats->service_session_id, "s1");
  EXPECT_EQ(outcome.stats->total_tokens, 120u);
  EXPECT_DOUBLE_EQ(outcome.stats->cost, 0.25);
  EXPECT_EQ(outcome.stats->agent_session_id, "agent-1");
  EXPECT_EQ(outcome.stats->elapsed_seconds, 42u);  // from the start of the session, not of the snapshot
  EXPECT_TRUE(log.has_line("TUI", "run_async: telemetry_config: session_id=s1 plans=true"));
}

// With the manager and the client both set, token_refresh would normally start and later log its
// stop. The exception leaves the run before that, so no stop line is expected.
TEST_F(RunAsync, AFailingInterfaceStopsNothingAndComesBackAsAnError) {
  SessionLaunchContext context;
  context.auth = auth;
  context.client = client;
  // An exception that isn't an AppError gets wrapped: its text is kept, behind a prefix that names
  // the interface thread.
  options.run_interface = [](SessionLaunchContext&, session::TelemetryHandle, const std::string&) -> std::uint32_t {
    throw std::runtime_error("loop crashed");
  };
  // Through the launcher the failure is a Terminal error naming the interface thread's crash.
  try {
    run_with_session(std::move(context), &rt, options);
    // FAIL records the failure and returns from the test, so a launcher that swallowed the
    // exception can't pass unnoticed.
    FAIL() << "no error";
  } catch (const AppError& error) {
    EXPECT_TRUE(error.is(AppError::Kind::Terminal));
    EXPECT_EQ(error.message(), "Terminal error: the interface thread failed: loop crashed");
  }
  EXPECT_TRUE(stopped(log.lines("TUI")).empty());
  // An error of the interface keeps its own text.
  options.run_interface = [](SessionLaunchContext&, session::TelemetryHandle, const std::string&) -> std::uint32_t {
    // Already an AppError, so it must arrive without the "interface thread failed" prefix that the
    // runtime_error above received.
    throw AppError::terminal("no terminal");
  };
  try {
    run_standalone(SessionLaunchContext{}, &rt, options);
    FAIL() << "no error";
  } catch (const AppError& error) {
    EXPECT_EQ(error.message(), "Terminal error: no terminal");
  }
}

// An interface that fails before its loop finalised the session (here: no terminal) still ends
// the service session, once, as an error; after the loop's own finalisation nothing more is sent.
TEST_F(RunAsync, AnInterfaceThatFailsBeforeItsLoopStillEndsTheServiceSession) {
  test::SessionEndService service;
  // Builds a new context for each case, since the launcher consumes it. The run and its
  // finalisation share one client, so the end request reaches the fake service that the test
  // inspects.
  const auto launch = [&] {
    SessionLaunchContext context;
    context.shutdown = service.shutdown_context(home.home());
    context.client = context.shutdown->client;
    // The active session the run's cell holds is the one ended.
    context.telemetry_config = session::TelemetryConfig{"s1", "o1", false};
    context.session_context = std::make_shared<InterfaceSessionContext>();
    return context;
  };
  const struct {
    std::string name;
    bool loop_finalised;  // the interface took the claim before failing
    std::size_t ends;
  } cases[] = {{"failed before the loop", false, 1}, {"failed after the loop finalised", true, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The service outlives the loop, so requests of the previous case must go before the ends are
    // counted.
    service.fake.clear_requests();
    const bool loop_finalised = c.loop_finalised;
    options.run_interface = [loop_finalised](SessionLaunchContext& context, session::TelemetryHandle,
                                             const std::string&) -> std::uint32_t {
      // Taking the claim marks the session as finalised by the loop. The run must then find it
      // gone and send no second end, hence 0 expected requests for this case.
      if (loop_finalised) EXPECT_TRUE(context.finalisation_claim->take());
      throw AppError::terminal("Inappropriate ioctl for device");
    };
    try {
      run_with_session(launch(), &rt, options);
      FAIL() << "no error";
    } catch (const AppError& error) {
      EXPECT_EQ(error.message(), "Terminal error: Inappropriate ioctl for device");
    }
    const std::vector<nlohmann::json> ends = service.ends();
    // An assertion that stops the test, because ends[0] is read below.
    ASSERT_EQ(ends.size(), c.ends);
    if (ends.empty()) continue;
    EXPECT_EQ(ends[0]["outcome"], "failure");
    EXPECT_EQ(ends[0]["close_reason"], "error");
    EXPECT_TRUE(log.has_line("TUI", "run_async: the interface failed before the session ended: finalising it"));
  }
}

// The run fills in the telemetry, the active session cell and the session id for the figures where
// the launch left them unset, and leaves alone those already set. A launch without a finalisation
// context isn't given one.
TEST_F(RunAsync, TheRunCompletesTheFinalisationContextWithWhatItMakes) {
  const session::TelemetryConfig full{"s1", "o1", true};
  const session::TelemetryConfig no_org{"s1", std::nullopt, false};
  // Created once outside the loop because the checks compare pointers: the very objects the launch
  // supplied must come back, not equal copies.
  auto preset_telemetry = std::make_shared<session::SharedTelemetry>();
  auto preset_cell = std::make_shared<session::ActiveSessionCell>("preset");
  struct Case {
    std::string name;
    std::optional<session::TelemetryConfig> config;
    bool with_shutdown;
    bool preset;  // the launch already set telemetry, the cell and the figures' session
  };
  const std::vector<Case> cases = {
      {"no finalisation context", full, false, false},
      {"completed", full, true, false},
      {"no organisation in the configuration", no_org, true, false},
      {"no configuration", std::nullopt, true, false},
      {"what the launch set is kept", full, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Copied while the interface runs, so the checks cover what the interface itself could see.
    // The shared pointers also keep the objects alive, so comparing their addresses after the run
    // is meaningful.
    std::optional<session::shutdown_ops::ShutdownContext> seen;
    std::shared_ptr<session::SharedTelemetry> run_state;
    std::shared_ptr<session::ActiveSessionCell> run_cell;
    // Captures locals of this iteration by reference, which works because run() doesn't return
    // before the interface has.
    options.run_interface = [&](SessionLaunchContext& launch, session::TelemetryHandle handle,
                                const std::string&) -> std::uint32_t {
      seen = launch.shutdown;
      run_state = handle.state;
      run_cell = launch.session_context->active_session;
      return 0;
    };
    SessionLaunchContext context;
    context.client = client;
    context.telemetry_config = c.config;
    context.session_context = std::make_shared<InterfaceSessionContext>();
    if (c.with_shutdown) {
      session::shutdown_ops::ShutdownContext shutdown;
      shutdown.org_id = "o1";
      shutdown.service_session_id = "s1";
      if (c.preset) {
        shutdown.telemetry = preset_telemetry;
        shutdown.active_session = preset_cell;
        shutdown.stats_service_session_id = "mine";
      }
      context.shutdown = std::move(shutdown);
    }
    run(std::move(context));
    ASSERT_EQ(seen.has_value(), c.with_shutdown);
    if (!seen) continue;
    EXPECT_EQ(seen->org_id, "o1");
    EXPECT_EQ(seen->service_session_id, "s1");
    ASSERT_TRUE(run_state != nullptr);
    if (c.preset) {
      EXPECT_EQ(seen->telemetry, preset_telemetry);
      EXPECT_EQ(seen->active_session, preset_cell);
      EXPECT_EQ(seen->stats_service_session_id, "mine");
      continue;
    }
    EXPECT_EQ(seen->telemetry, run_state) << "the state the receiver fills";
    EXPECT_EQ(seen->active_session, run_cell);
    // With no_org both pointers are null, so the equality above holds as well; this line tells
    // that case apart from a shared cell.
    EXPECT_EQ(seen->active_session != nullptr, c.config && c.config->org_id.has_value());
    // Taken from the configuration, even one without an organisation. The service_session_id set
    // on the finalisation context doesn't replace it: without a configuration the value stays
    // empty.
    EXPECT_EQ(seen->stats_service_session_id, c.config ? std::optional<std::string>("s1") : std::nullopt);
  }
}

// The sidebar refresh starts with either of its sources, gets a cell for each source it has, hands
// the same cells to the interface, and stops last.
TEST_F(RunAsync, TheSidebarRefreshHasACellForEachSource) {
  std::optional<SidebarRefreshInputs> given;
  // Keeps a copy of the inputs, and with it the cells, for comparison after the run.
  options.tasks.sidebar_refresh = [this, &given](SidebarRefreshInputs inputs) {
    given = inputs;
    return idle("sidebar_refresh");
  };
  std::shared_ptr<SessionCountersCell> counters_seen;
  std::shared_ptr<ChallengeCell> challenges_seen;
  options.run_interface = [&](SessionLaunchContext& launch, session::TelemetryHandle, const std::string&) {
    counters_seen = launch.session_counters;
    challenges_seen = launch.challenges;
    return std::uint32_t{0};
  };
  // Only one of the two sources is supplied, so the task must start with a challenges cell and
  // without a counters cell.
  auto tracker = std::make_shared<session::ChallengeTracker>();
  SessionLaunchContext context;
  context.auth = auth;
  context.client = client;
  context.challenge_tracker = tracker;
  run(std::move(context));
  ASSERT_TRUE(given);
  EXPECT_EQ(given->challenge_tracker, tracker);
  EXPECT_FALSE(given->event_buffer);
  EXPECT_EQ(given->counters, nullptr);  // no event buffer: no counters shown
  ASSERT_NE(given->challenges, nullptr);
  // The same pointer on both sides: what the task writes is what the interface reads.
  EXPECT_EQ(challenges_seen, given->challenges);
  EXPECT_EQ(counters_seen, nullptr);
  EXPECT_EQ(stopped(log.lines("TUI")), (std::vector<std::string>{"token_refresh", "sidebar_refresh"}));

  // Neither source: no task and no cells.
  given.reset();
  std::filesystem::remove(*output::debug_logger::log_file_path());
  output::debug_logger::init(false);
  output::debug_logger::init(true);
  run(SessionLaunchContext{});
  EXPECT_FALSE(given);
  EXPECT_EQ(challenges_seen, nullptr);
  EXPECT_TRUE(stopped(log.lines("TUI")).empty());
}

TEST_F(RunAsync, TheStandaloneLauncherGivesTheExitCodeOnARuntimeOfItsOwn) {
  // A null runtime makes the launcher supply one, and the 7 is what the fixture's interface stub
  // returns.
  EXPECT_EQ(run_standalone(SessionLaunchContext{}, nullptr, options), 7);
  EXPECT_TRUE(log.has_line("TUI", "run_async: no telemetry_config provided"));
}

}  // namespace
}  // namespace vantrel::tui

namespace vantrel::tui {
namespace {

using namespace std::chrono_literals;

// The task entries of the options are left unset here, so the run falls back to its own bodies and
// the poll makes a real request to the fake service.
TEST(RunAsyncTasks, WithoutBodiesTheSessionsOwnTasksRunAndStop) {
  testing::TempHome home;
  testing::CapturedDebugLog log;
  testing::FakeService fake;
  fake.on("GET", "/api/v1/o1/projects/p1/blueprints")
      .reply(200, R"({"data":[{"id":"b1","name":"Launch","status":"active","task_count":3}]})");
  runtime::Runtime rt{{.io_threads = 2, .blocking_threads = 2}};
  SessionLaunchContext context;
  context.client = services::ApiClient::create(services::ApiClientOptions{.base_url = fake.url()});
  context.org_id = "o1";
  context.project_id = "p1";
  std::optional<BlueprintDisplay> shown;
  RunAsyncOptions options;
  options.run_interface = [&](SessionLaunchContext& launch, session::TelemetryHandle, const std::string&) {
    // The poll runs at once: the interface sees its blueprint while it runs.
    for (int i = 0; i < 1000 && !launch.active_blueprint->read(); ++i) std::this_thread::sleep_for(10ms);
    // Still empty if the wait ran out after 1000 steps of 10 ms, about ten seconds. The assertion
    // after the run then reports it, where an unbounded wait would hang.
    shown = launch.active_blueprint->read();
    return std::uint32_t{0};
  };
  const RunOutcome outcome = rt.block_on(run_async(rt, std::move(context), options));
  EXPECT_EQ(outcome.exit_code, 0);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->name, "Launch");
  EXPECT_EQ(shown->total_tasks, 3u);
  // A single request shows that the poll didn't repeat during this short run; the size is asserted
  // before the element is read.
  ASSERT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(fake.requests()[0].query, "status=active&limit=1");
  EXPECT_TRUE(log.has_line("TUI", "blueprint_poll: background task stopped"));
}

// The standard sidebar refresh fills the interface's cells from the event buffer and the tracker
// while the interface runs.
TEST(RunAsyncTasks, TheSidebarShowsTheBuffersCountersAndTheTrackersChallenges) {
  testing::TempHome home;
  testing::CapturedDebugLog log;
  testing::FakeService fake;
  fake.on("POST", "/api/v1/o1/observability/sessions/*").reply(200, R"({"data":{}})");
  runtime::Runtime rt{{.io_threads = 2, .blocking_threads = 2}};
  auto client = services::ApiClient::create(services::ApiClientOptions{.base_url = fake.url()});
  auto buffer = session::EventBufferHandle::spawn(rt, client, "o1");
  // One prompt event and one compaction event, which the counters must show as one turn and one
  // compaction.
  buffer.push_event({"UserPromptSubmit", std::nullopt, nlohmann::json::object()});
  buffer.push_event({"PreCompact", std::nullopt, nlohmann::json::object()});
  auto tracker = std::make_shared<session::ChallengeTracker>();
  // Blocks until the challenge is stored, so the tracker holds it before the run begins. The last
  // argument is the name the list is expected to show.
  rt.block_on(tracker->record_challenge("c1", "mysql", "postgres", "m", "agent-1", "database/engine"));
  SessionLaunchContext context;
  context.event_buffer = buffer;
  context.challenge_tracker = tracker;
  std::optional<SessionCounters> counted;
  std::optional<ChallengeList> listed;
  RunAsyncOptions options;
  options.run_interface = [&](SessionLaunchContext& launch, session::TelemetryHandle, const std::string&) {
    // Both cells can be dereferenced because both sources are set on the context. Each wait is
    // limited to about ten seconds, so a refresh that never fills a cell fails the checks below
    // and doesn't hang.
    for (int i = 0; i < 1000 && launch.challenges->read().count == 0; ++i) std::this_thread::sleep_for(10ms);
    for (int i = 0; i < 1000 && launch.session_counters->read().turns == 0; ++i) std::this_thread::sleep_for(10ms);
    counted = launch.session_counters->read();
    listed = launch.challenges->read();
    return std::uint32_t{0};
  };
  rt.block_on(run_async(rt, std::move(context), options));
  ASSERT_TRUE(counted);
  EXPECT_EQ(*counted, (SessionCounters{.turns = 1, .compactions = 1}));
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->count, 1u);
  ASSERT_EQ(listed->first.size(), 1u);
  EXPECT_EQ(listed->first[0].name, "database/engine");
  EXPECT_TRUE(log.has_line("TUI", "sidebar_refresh: background task stopped"));
}

}  // namespace
}  // namespace vantrel::tui
