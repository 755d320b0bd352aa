// The session's periodic tasks against the fake service, on a clock the test moves: the token
// refresh with its retries, the blueprint poll and its task file, the plan sync, the telemetry
// update and the sidebar refresh; and that a task waiting for a service that never answers still
// stops at once.

#include "tui/interface/background_tasks.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "runtime/parallel.hpp"
#include "runtime/shutdown_signal.hpp"
#include "runtime/unbounded_channel.hpp"
#include "services/client/api_client.hpp"
#include "services/sign_in/auth_manager.hpp"
#include "support/captured_debug_log.hpp"
#include "support/fake_service.hpp"
#include "support/files.hpp"
#include "support/temp_env.hpp"
#include "types/api/transcript_location.hpp"

namespace vantrel::tui {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A clock that stands still until the test lets the task's current wait end. Each wait is
// noted with its length, measured from the clock's reading when it was asked for.
class ScriptedClock {
 public:
  // Both functions in the returned TaskClock hold a pointer to this object, so it must outlive
  // each task, and each copy of the options, that may still call them. They run on the runtime's
  // threads while the test runs on its own, hence the lock around the reading.
  TaskClock clock() {
    return TaskClock{.now =
                         [this] {
                           std::lock_guard lock(mutex_);
                           return now_;
                         },
                     .sleep_until = [this](TaskClock::time_point deadline) { return sleep(deadline); }};
  }

  // Blocks until the task has asked for its `count`th wait; false after 10 s without it.
  bool wait_for_sleeps(std::size_t count) {
    // `count` is a running total since construction and ended waits stay in it, so the second
    // period is awaited with 2, not with 1. Once this returns true, whatever the task does before
    // that wait is done, which lets a test check its effects without polling for them.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return waits_.size() >= count; });
  }

  // Ends the oldest wait not yet ended; the clock then reads its deadline.
  void release() {
    std::lock_guard lock(mutex_);
    // Gates end in the order they were asked for. at() throws std::out_of_range when there is no
    // wait left to end, so wait_for_sleeps() has to succeed first. The reading is moved by the
    // woken sleep(), not here, so it is sure to be new only when the task's next wait has been
    // seen.
    gates_.at(released_++)->trigger();
  }

  // Returns a copy taken under the lock, so a test can compare the whole history while the task
  // goes on.
  std::vector<std::chrono::seconds> waits() {
    std::lock_guard lock(mutex_);
    return waits_;
  }

 private:
  // Notes the wait, parks on a gate of its own and, once release() triggers that gate, moves the
  // clock to the deadline. The task therefore sees time pass only through its own waits.
  runtime::Task<void> sleep(TaskClock::time_point deadline) {
    // Shared between this coroutine and gates_, so release() can still trigger the gate after a
    // cancelled coroutine has gone.
    auto gate = std::make_shared<runtime::ShutdownSignal>();
    {
      // The length and the gate are added under one lock, so the two lists keep matching indexes:
      // gates_[i] ends the wait noted in waits_[i]. The lock must be gone before the co_await
      // below, or release() and clock readings would block on it for as long as the task is
      // parked.
      std::lock_guard lock(mutex_);
      waits_.push_back(std::chrono::duration_cast<std::chrono::seconds>(deadline - now_));
      gates_.push_back(gate);
    }
    changed_.notify_all();
    co_await gate->wait();
    // Without this check a cancelled wait would fall through, move the clock and let the task
    // carry on as if its period had passed.
    if (!gate->triggered()) {  // cancelled, like a timer
      throw boost::system::system_error(make_error_code(boost::asio::error::operation_aborted));
    }
    std::lock_guard lock(mutex_);
    // A deadline that already lies behind the clock must not turn it back: with the clock at 40 s
    // and a deadline of 30 s it stays at 40 s.
    now_ = std::max(now_, deadline);
  }

  // Guards all the members below; changed_ is signalled after each new wait.
  std::mutex mutex_;
  std::condition_variable changed_;
  TaskClock::time_point now_{};
  std::vector<std::chrono::seconds> waits_;
  std::vector<std::shared_ptr<runtime::ShutdownSignal>> gates_;
  // Index in gates_ of the next gate to trigger.
  std::size_t released_ = 0;
};

// Both parameters are taken by value so that they live in the coroutine's frame; the signal then
// exists for as long as its wait() is pending, whatever the caller does with its own pointer.
runtime::Task<void> run_until(runtime::Task<void> body, std::shared_ptr<runtime::ShutdownSignal> cancel) {
  co_await runtime::first_of(std::move(body), cancel->wait());
}

template <typename Predicate>
bool eventually(Predicate predicate) {
  for (int i = 0; i < 1000; ++i) {
    if (predicate()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return predicate();
}

// Gives each test a runtime, a fake service with a client pointed at it, and options driven by the
// scripted clock. The order of the members matters because they are destroyed in reverse: the
// clock, log, files and home are declared before the runtime and so outlast its threads.
class BackgroundTasks : public ::testing::Test {
 protected:
  BackgroundTasks() {
    home.set_env("VANTREL_API_URL", fake.url());
    client = services::ApiClient::create(services::ApiClientOptions{.base_url = fake.url()});
    client->set_token("tok");
    // These functions point into `scripted`; tests that copy the options and need a separate
    // timeline must replace this field.
    options.clock = scripted.clock();
    options.task_context_file = files.path() / "blueprint-context.md";
  }

  // Runs `body` on the runtime until it ends or cancel() is called.
  // (Tasks and inputs are named before they reach a coroutine: g++ 12 destroys a temporary
  // argument of a coroutine twice.)
  void start(runtime::Task<void> body) { running = rt.spawn(run_until(std::move(body), cancel_signal)); }
  // Cancels the task; true when it has ended within 5 s.
  bool cancel() {
    // The trigger wins the race inside run_until(). The bounded wait turns a task that ignores its
    // cancellation into a failed expectation.
    cancel_signal->trigger();
    return running.wait_for(5s) == std::future_status::ready;
  }
  // Does not trigger the signal, so it fits only tasks whose input can run out, such as the plan
  // sync once its channel has closed. Only readiness is looked at; an exception kept in the future
  // counts as ended too.
  bool ended_by_itself() { return running.wait_for(10s) == std::future_status::ready; }

  // Returns the error messages of one task without their tag. The 3 stands for the two brackets
  // and the space: for PLAN_SYNC the prefix "[PLAN_SYNC] " is 9 + 3 = 12 characters long.
  std::vector<std::string> errors_of(const std::string& tag) {
    std::vector<std::string> found;
    for (const std::string& line : log.lines("ERROR")) {
      if (line.starts_with("[" + tag + "] ")) found.push_back(line.substr(tag.size() + 3));
    }
    return found;
  }

  testing::TempHome home;
  testing::CapturedDebugLog log;
  testing::TempDir files;
  ScriptedClock scripted;
  runtime::Runtime rt{{.io_threads = 2, .blocking_threads = 2}};
  testing::FakeService fake;  // stopped before the runtime, which waits for calls in flight
  std::shared_ptr<services::ApiClient> client;
  BackgroundTaskOptions options;
  std::shared_ptr<runtime::ShutdownSignal> cancel_signal = std::make_shared<runtime::ShutdownSignal>();
  std::future<void> running;
};

TEST_F(BackgroundTasks, TokenRefreshRunsAfterItsPeriodAndRetriesConnectionErrorsOnly) {
  struct Case {
    std::string name;
    std::function<void(testing::FakeService&)> answer;
    std::vector<std::chrono::seconds> waits;  // the tick, the retries, then the next tick
    std::vector<std::string> errors;
    std::vector<std::string> lines;    // under the task's tag, the errors included
    std::optional<std::string> token;  // on the client afterwards
  };
  // In the unreachable case the tick comes at 12,600 s and the retries add 5 s and 10 s, so the
  // clock reads 12,615 s when the task waits again. The next tick is still due at 25,200 s, hence
  // 12,585 s: retries do not shift the schedule. A refusal by the service is not retried, so only
  // the two full periods appear.
  const std::vector<Case> cases = {
      {"unreachable",
       [](testing::FakeService& f) { f.on("POST", "/api/v1/auth/refresh").drop_connection(); },
       {12'600s, 5s, 10s, 12'585s},
       {"connection error (attempt 1/3)", "connection error (attempt 2/3)", "connection error (attempt 3/3)",
        "all refresh attempts failed, will retry at next interval"},
       {"proactive refresh starting...", "connection error (attempt 1/3)", "retrying in 5s...",
        "connection error (attempt 2/3)", "retrying in 10s...", "connection error (attempt 3/3)",
        "all refresh attempts failed, will retry at next interval"},
       "tok"},
      {"refused",
       [](testing::FakeService& f) { f.on("POST", "/api/v1/auth/refresh").reply_error(400, "invalid refresh token"); },
       {12'600s, 12'600s},
       {"auth error: invalid refresh token", "all refresh attempts failed, will retry at next interval"},
       {"proactive refresh starting...", "auth error: invalid refresh token",
        "all refresh attempts failed, will retry at next interval"},
       "tok"},
      {"refreshed",
       [](testing::FakeService& f) {
         f.on("POST", "/api/v1/auth/refresh")
             .reply(200, R"({"access_token":"a2","refresh_token":"r2","expires_in":3600,"token_type":"Bearer"})");
       },
       {12'600s, 12'600s},
       {},
       {"proactive refresh starting...", "token refreshed successfully"},
       "a2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Home, log and service are made anew for each case, so that saved tokens, logged lines and
    // counted requests of one case cannot show up in the next.
    testing::TempHome own_home;
    own_home.set_env("VANTREL_API_URL", fake.url());
    testing::CapturedDebugLog own_log;
    testing::FakeService service;
    c.answer(service);
    auto api = services::ApiClient::create(services::ApiClientOptions{.base_url = service.url()});
    // The manager's time is fixed and its own sleep does nothing, so the waits counted in this
    // test are those the task asks of the scripted clock.
    auto auth = std::make_shared<services::AuthManager>(
        api, services::AuthManager::Hooks{.now_unix_seconds = [] { return std::int64_t{1'700'000'000}; },
                                          .sleep = [](std::chrono::milliseconds) {},
                                          .log = [](std::string_view, std::string_view) {}});
    // The expiry lies 3,600 s after the fixed time above, so the stored token is still valid; what
    // brings the refresh about is the period, not an expired token.
    auth->save_tokens({.access_token = "a1", .refresh_token = "r1", .expires_at = 1'700'003'600});
    // Differs from the saved "a1" on purpose: afterwards "tok" shows that the task left the client
    // alone and "a2" that it handed over the new token.
    api->set_token("tok");
    ScriptedClock clock;
    BackgroundTaskOptions own = options;
    own.clock = clock.clock();
    auto stop = std::make_shared<runtime::ShutdownSignal>();
    TokenRefreshInputs inputs{auth, api};
    runtime::Task<void> body = token_refresh_task(rt, std::move(inputs), own);
    std::future<void> task = rt.spawn(run_until(std::move(body), stop));

    ASSERT_TRUE(clock.wait_for_sleeps(1));
    EXPECT_EQ(service.requests().size(), 0u);  // nothing at the start
    // Ends every wait but the last. That the last one is asked for shows the work before it is
    // finished, so the log and the token can be read without a race; with four expected waits,
    // three are released.
    for (std::size_t released = 1; released < c.waits.size(); ++released) {
      clock.release();
      ASSERT_TRUE(clock.wait_for_sleeps(released + 1));
    }
    EXPECT_EQ(clock.waits(), c.waits);
    // The reason after the attempt number comes from the transport.
    const auto without_reason = [](const std::string& message) {
      // Keeps the text up to and including the first ")", so "connection error (attempt 1/3)"
      // remains whatever follows it. Without a ")" find() gives npos, npos + 1 is 0 and the result
      // is empty, which makes the comparison fail.
      return message.starts_with("connection error") ? message.substr(0, message.find(')') + 1) : message;
    };
    std::vector<std::string> errors;
    for (const std::string& line : own_log.lines("ERROR")) {
      ASSERT_TRUE(line.starts_with("[TOKEN_REFRESH] ")) << line;
      // 16 is the length of "[TOKEN_REFRESH] ". Lines asked for by level carry their tag, while
      // those asked for by tag below come without it.
      errors.push_back(without_reason(line.substr(16)));
    }
    EXPECT_EQ(errors, c.errors);
    std::vector<std::string> lines;
    for (const std::string& line : own_log.lines("TOKEN_REFRESH")) lines.push_back(without_reason(line));
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(api->token(), c.token);
    // The task's clock calls into this case's local `clock`, so the task has to end before the
    // loop body's locals are destroyed.
    stop->trigger();
    EXPECT_EQ(task.wait_for(5s), std::future_status::ready);
  }
}

TEST_F(BackgroundTasks, TaskTitleIsTheFirstTaskLineWithText) {
  struct Case {
    std::string name;
    std::string content;
    std::optional<std::string> title;
  };
  // In the first case the bare "## Task:" and the one followed only by blanks are passed over; the
  // indented line is accepted, its blanks and carriage return are trimmed, and the later title is
  // not reached. In the one that is not UTF-8, \xC3 opens a two-byte character that the line break
  // cuts short, and this gives no title rather than a repaired one.
  const std::vector<Case> cases = {
      {"first with text", "# Blueprint\n## Task:\n## Task:   \r\n  ## Task:  Write tests \r\n## Task: Later\n",
       "Write tests"},
      {"marker only", "## Task:", std::nullopt},
      {"other heading", "## Tasks: many\n## task: lower\n", std::nullopt},
      {"no line break at the end", "text\n## Task:x", "x"},
      {"not UTF-8", "## Task: caf\xC3\n", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = files.path() / "context.md";
    testing::write_file(file, c.content);
    EXPECT_EQ(read_blueprint_task(file), c.title);
  }
  EXPECT_EQ(read_blueprint_task(files.path() / "missing.md"), std::nullopt);
  // A FIFO planted under the name is refused, not waited on.
  const fs::path fifo = files.path() / "fifo.md";
  // Opening a FIFO for reading normally blocks until someone opens it for writing, and nobody does
  // so here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Read on a thread of its own, so that the test can put a time limit on it.
  auto read = std::async(std::launch::async, [&] { return read_blueprint_task(fifo); });
  ASSERT_EQ(read.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(read.get(), std::nullopt);
}

TEST_F(BackgroundTasks, BlueprintPollFillsKeepsAndClearsTheCell) {
  // Has to exist before the task starts, since the first poll does not wait for a period.
  testing::write_file(options.task_context_file, "## Task: Write tests\n");
  const std::string active =
      R"({"data":[{"id":"b1","name":"Launch","status":"active","task_count":5,"completed_task_count":2}]})";
  // The replies are used up in order, one for each poll: a blueprint, a failure, an empty list,
  // another blueprint. The project id "p/1" must reach the service as the single segment "p%2F1";
  // a bare slash would change the route.
  fake.on("GET", "/api/v1/o1/projects/p%2F1/blueprints")
      .when_query("status", "active")
      .when_query("limit", "1")
      .reply(200, active)
      .reply_error(500, "down")
      .reply(200, R"({"data":[]})")
      .reply(200, R"({"data":[{"id":"b2","name":"Next","status":"active"}]})");
  auto cell = std::make_shared<ActiveBlueprintCell>();
  BlueprintPollInputs inputs{"o1", "p/1", client, cell};
  start(blueprint_poll_task(rt, std::move(inputs), options));

  // The first poll runs at once.
  ASSERT_TRUE(scripted.wait_for_sleeps(1));
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].matched);
  EXPECT_EQ(requests[0].target, "/api/v1/o1/projects/p%2F1/blueprints?status=active&limit=1");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok");
  // The name, status and counts come from the service, but "Write tests" comes from the local task
  // file: the cell joins the two sources.
  const BlueprintDisplay launch{"Launch", "active", "Write tests", 5, 2};
  EXPECT_EQ(cell->read(), launch);
  EXPECT_TRUE(log.has_line("API", "fetching active blueprint: org=o1 project=p/1"));
  EXPECT_TRUE(log.has_line("API", "active blueprint: Launch"));

  scripted.release();  // a failure keeps what is shown
  ASSERT_TRUE(scripted.wait_for_sleeps(2));
  EXPECT_EQ(cell->read(), launch);
  // The failure is logged once for its poll, and the loop has already gone on to its next wait.
  ASSERT_EQ(errors_of("BLUEPRINT_POLL").size(), 1u);
  EXPECT_TRUE(errors_of("BLUEPRINT_POLL")[0].starts_with("failed (non-fatal): ")) << errors_of("BLUEPRINT_POLL")[0];

  scripted.release();  // an empty list clears it
  ASSERT_TRUE(scripted.wait_for_sleeps(3));
  EXPECT_EQ(cell->read(), std::nullopt);
  EXPECT_TRUE(log.has_line("API", "active blueprint: none"));

  fs::remove(options.task_context_file);
  scripted.release();  // no counts: 0 of 0; no task file: no task
  ASSERT_TRUE(scripted.wait_for_sleeps(4));
  EXPECT_EQ(cell->read(), (BlueprintDisplay{"Next", "active", std::nullopt, 0, 0}));
  // The scripted clock stands still while a poll runs, so each wait is the full 30 s, the failed
  // poll's included.
  EXPECT_EQ(scripted.waits(), (std::vector<std::chrono::seconds>{30s, 30s, 30s, 30s}));
  EXPECT_TRUE(cancel());
}

TEST_F(BackgroundTasks, ACallToAServiceThatNeverAnswersDoesNotHoldTheStop) {
  // The reply is held for 60 s, far beyond the 5 s that cancel() allows, so the test passes only
  // if the call itself is abandoned. Had the empty list been applied, it would have cleared the
  // cell; "Kept" therefore also shows that the interrupted poll wrote nothing.
  fake.on("GET", "/api/v1/o1/projects/p1/blueprints").reply(200, R"({"data":[]})").delay(60s);
  auto cell = std::make_shared<ActiveBlueprintCell>(BlueprintDisplay{"Kept", "active", std::nullopt, 1, 0});
  BlueprintPollInputs inputs{"o1", "p1", client, cell};
  start(blueprint_poll_task(rt, std::move(inputs), options));
  // Makes sure the call is under way before the stop; otherwise the cancellation might come before
  // there was any request to abandon.
  ASSERT_TRUE(fake.wait_for_requests(1));
  EXPECT_TRUE(cancel());
  ASSERT_TRUE(cell->read());
  EXPECT_EQ(cell->read()->name, "Kept");
  EXPECT_TRUE(log.lines("ERROR").empty());  // a stop is no failure
}

// Builds a plan whose step_count is set by hand to match the two open steps in its content. The
// upload test rebuilds the same content from the slug, so the two texts have to change together.
session::CapturedPlan plan(std::string slug, session::PlanSource source) {
  session::CapturedPlan captured;
  captured.slug = std::move(slug);
  captured.content = "# " + captured.slug + "\n- [ ] one\n- [ ] two\n";
  captured.step_count = 2;
  captured.source = source;
  return captured;
}

TEST_F(BackgroundTasks, PlanSyncShowsAndUploadsEachPlan) {
  using enum session::PlanSource;
  struct Case {
    std::string name;
    std::optional<session::CapturedPlan> shown;
    std::vector<session::CapturedPlan> detected;
    std::optional<std::string> org_id;
    std::string service_session_id;
    std::string shown_after;
    std::vector<std::string> uploaded;  // slugs
  };
  // What is shown and what is uploaded follow separate rules. A work plan replaces whatever is
  // shown, an agent plan replaces only another agent plan or nothing. In the second case the cell
  // goes a1, w1, still w1 after a2, then w2, yet all four are uploaded. Without an organisation or
  // with an empty session id the plan is shown but nothing is sent.
  const std::vector<Case> cases = {
      {"agent plan beside a work plan",
       plan("work", WorkPlan),
       {plan("agent", ClaudeCode)},
       "o1",
       "s/1",
       "work",
       {"agent"}},
      {"work plan replaces any",
       std::nullopt,
       {plan("a1", ClaudeCode), plan("w1", WorkPlan), plan("a2", ClaudeCode), plan("w2", WorkPlan)},
       "o1",
       "s/1",
       "w2",
       {"a1", "w1", "a2", "w2"}},
      {"no organisation", std::nullopt, {plan("a1", ClaudeCode)}, std::nullopt, "s/1", "a1", {}},
      {"no session", plan("a0", ClaudeCode), {plan("a1", ClaudeCode)}, "o1", "", "a1", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fake serves all the cases, so the requests of the previous one must go before this one's
    // are counted.
    fake.clear_requests();
    fake.on("POST", "/api/v1/o1/observability/sessions/s%2F1/plans")
        .reply(200, R"({"data":{"id":"p9","slug":"x","step_count":2,"created":true}})");
    auto cell = std::make_shared<ActivePlanCell>(c.shown);
    auto [sender, receiver] = runtime::unbounded_channel<session::CapturedPlan>(rt);
    // All plans are queued before the task exists; the channel has no bound, so sending does not
    // wait for a reader, and the order of arrival is fixed.
    for (const session::CapturedPlan& detected : c.detected) ASSERT_TRUE(sender.send(detected));
    { auto closing = std::move(sender); }  // the channel closes once the plans are taken
    auto stop = std::make_shared<runtime::ShutdownSignal>();
    PlanSyncInputs inputs{std::move(receiver), cell, client, c.org_id, c.service_session_id};
    runtime::Task<void> body = plan_sync_task(rt, std::move(inputs));
    std::future<void> task = rt.spawn(run_until(std::move(body), stop));
    // `stop` is never triggered in this test: the task has to end because its closed channel has
    // run empty.
    ASSERT_EQ(task.wait_for(10s), std::future_status::ready);  // ended by itself
    ASSERT_TRUE(cell->read());
    EXPECT_EQ(cell->read()->slug, c.shown_after);
    std::vector<std::string> uploaded;
    for (const auto& request : fake.requests()) {
      EXPECT_EQ(request.method, "POST");
      uploaded.push_back(request.json()["slug"]);
      EXPECT_EQ(request.json()["step_count"], 2);
      // The content must arrive whole and belong to the slug of the same request, so plans cannot
      // be mixed up between uploads.
      EXPECT_EQ(request.json()["content"], "# " + uploaded.back() + "\n- [ ] one\n- [ ] two\n");
    }
    EXPECT_EQ(uploaded, c.uploaded);
  }
  // These lines come from different cases; the fixture's log covers the whole loop, so they can be
  // looked up once it is over.
  EXPECT_TRUE(log.has_line("PLAN_SYNC", "plan detected: slug=agent steps=2 source=ClaudeCode"));
  EXPECT_TRUE(log.has_line("PLAN_SYNC", "synced to API: id=p9 created=true"));
  EXPECT_TRUE(log.has_line("API", "syncing plan: slug=w1 steps=2 session=s/1"));
}

TEST_F(BackgroundTasks, PlanSyncFailureIsLoggedAndTheNextPlanStillGoes) {
  fake.on("POST", "/api/v1/o1/observability/sessions/s1/plans")
      .reply_error(500, "down")
      .reply(200, R"({"data":{"id":"p2","slug":"b","step_count":2,"created":false}})");
  auto cell = std::make_shared<ActivePlanCell>();
  auto [sender, receiver] = runtime::unbounded_channel<session::CapturedPlan>(rt);
  ASSERT_TRUE(sender.send(plan("a", session::PlanSource::ClaudeCode)));
  ASSERT_TRUE(sender.send(plan("b", session::PlanSource::ClaudeCode)));
  { auto closing = std::move(sender); }
  PlanSyncInputs inputs{std::move(receiver), cell, client, "o1", "s1"};
  start(plan_sync_task(rt, std::move(inputs)));
  ASSERT_TRUE(ended_by_itself());
  // One request for each plan: the failed upload of "a" is not repeated, and "b" goes out after
  // it.
  EXPECT_EQ(fake.requests().size(), 2u);
  ASSERT_EQ(errors_of("PLAN_SYNC").size(), 1u);
  EXPECT_TRUE(errors_of("PLAN_SYNC")[0].starts_with("failed to sync plan: "));
  EXPECT_TRUE(log.has_line("PLAN_SYNC", "synced to API: id=p2 created=false"));
  EXPECT_EQ(cell->read()->slug, "b");
}

TEST_F(BackgroundTasks, TelemetryUpdateSendsEveryPeriodAndSkipsAnEmptySession) {
  const fs::path cwd = "/work/project one";
  options.working_dir = cwd;
  const fs::path user_home = home.home();
  options.home = [user_home] { return std::optional(user_home); };
  // The transcript's folder name is derived from the working directory and its file name from the
  // agent session id. Both must match what the options and the telemetry state say below, or the
  // task finds no usage.
  const fs::path transcript =
      user_home / ".claude" / "projects" / types::api::agent_project_dir_name(cwd.string()) / "agent-1.jsonl";
  testing::write_file(
      transcript,
      R"({"type":"assistant","message":{"id":"m1","model":"claude-opus-4","usage":{"input_tokens":10,"output_tokens":4}}})"
      "\n");
  fake.on("PATCH", "/api/v1/o1/sessions/*").reply(200, R"({"data":{"id":"s1"}})");
  // Answers whatever the event buffer sends through the same client. These requests are not part
  // of what is tested, which is why the targets are later filtered by method.
  fake.on("POST", "/api/v1/o1/observability/sessions/*").reply(200, R"({"data":{}})");

  auto buffer = session::EventBufferHandle::spawn(rt, client, "o1");
  // Two prompts, one tool use and one compaction give the turns=2, tools=1 and compactions=1
  // expected below.
  buffer.push_event({"UserPromptSubmit", std::nullopt, nlohmann::json::object()});
  buffer.push_event({"UserPromptSubmit", std::nullopt, nlohmann::json::object()});
  buffer.push_event({"PostToolUse", std::nullopt, nlohmann::json::object()});
  buffer.push_event({"PreCompact", std::nullopt, nlohmann::json::object()});
  auto active = std::make_shared<session::ActiveSessionCell>("s1");
  auto telemetry = std::make_shared<session::SharedTelemetry>();
  // The live counts differ from the transcript's 10 and 4 so that the sources can be told apart:
  // 100 and 20 may appear only in the log line, 10 and 4 only under the model in the request.
  telemetry->write([](session::TelemetryState& state) {
    state.agent_session_id = "agent-1";
    state.input_tokens = 100;
    state.output_tokens = 20;
  });
  TelemetryUpdateInputs inputs{"o1", active, telemetry, client, buffer};
  start(telemetry_update_task(rt, std::move(inputs), options));

  ASSERT_TRUE(scripted.wait_for_sleeps(1));
  EXPECT_EQ(fake.count("PATCH", "/api/v1/o1/sessions/s1"), 0u);  // nothing before 30 s
  scripted.release();
  ASSERT_TRUE(scripted.wait_for_sleeps(2));
  const auto sent = fake.requests("PATCH", "/api/v1/o1/sessions/s1");
  ASSERT_EQ(sent.size(), 1u);
  const nlohmann::json body = sent[0].json();
  EXPECT_EQ(body["turns"], 2);
  EXPECT_EQ(body["tool_call_count"], 1);
  EXPECT_EQ(body["compaction_count"], 1);
  EXPECT_EQ(body["model_metrics"]["claude-opus-4"]["input_tokens"], 10);
  EXPECT_EQ(body["model_metrics"]["claude-opus-4"]["output_tokens"], 4);
  // contains() is also true for a key holding null, so these keys must be absent altogether.
  EXPECT_FALSE(body.contains("message_count"));
  EXPECT_FALSE(body.contains("summary"));
  EXPECT_TRUE(log.has_line("TELEMETRY_UPDATE",
                           "sent: 1 model(s) live_in=100 live_out=20 turns=2 tools=1 compactions=1 session=s1"));

  // The session is changed while the task is parked in a wait, so the coming tick is certain to
  // see the new id. The same holds for the change to "s/2" after the next wait.
  ASSERT_TRUE(active->try_replace(""));
  scripted.release();
  ASSERT_TRUE(scripted.wait_for_sleeps(3));
  ASSERT_TRUE(active->try_replace("s/2"));
  scripted.release();
  ASSERT_TRUE(scripted.wait_for_sleeps(4));
  std::vector<std::string> targets;
  for (const auto& request : fake.requests()) {
    if (request.method == "PATCH") targets.push_back(request.target);
  }
  // The tick with an empty id sent nothing; the next id is encoded as one segment.
  EXPECT_EQ(targets, (std::vector<std::string>{"/api/v1/o1/sessions/s1", "/api/v1/o1/sessions/s%2F2"}));
  EXPECT_EQ(scripted.waits(), (std::vector<std::chrono::seconds>{30s, 30s, 30s, 30s}));
  EXPECT_TRUE(cancel());
}

TEST_F(BackgroundTasks, TelemetryUpdateWithoutBufferOrAgentSessionSendsAnEmptyUpdate) {
  fake.on("PATCH", "/api/v1/o1/sessions/s1").reply_error(500, "down").reply(200, R"({"data":{"id":"s1"}})");
  auto active = std::make_shared<session::ActiveSessionCell>("s1");
  TelemetryUpdateInputs inputs{"o1", active, std::make_shared<session::SharedTelemetry>(), client, std::nullopt};
  start(telemetry_update_task(rt, std::move(inputs), options));
  // The first tick meets the 500 and the second the 200, which shows that a failed update does not
  // end the loop.
  for (std::size_t tick = 1; tick <= 2; ++tick) {
    ASSERT_TRUE(scripted.wait_for_sleeps(tick));
    scripted.release();
  }
  ASSERT_TRUE(scripted.wait_for_sleeps(3));
  const auto sent = fake.requests("PATCH", "/api/v1/o1/sessions/s1");
  ASSERT_EQ(sent.size(), 2u);
  // The log line prints zeros for the counts, but the request leaves them out; the update is sent
  // even though it then has nothing to report.
  EXPECT_EQ(sent[1].body, "{}");
  ASSERT_EQ(errors_of("TELEMETRY_UPDATE").size(), 1u);
  EXPECT_TRUE(errors_of("TELEMETRY_UPDATE")[0].starts_with("failed (non-fatal): "));
  EXPECT_TRUE(log.has_line("TELEMETRY_UPDATE",
                           "sent: 0 model(s) live_in=0 live_out=0 turns=0 tools=0 compactions=0 session=s1"));
  EXPECT_TRUE(cancel());
}

// The transcript for the per-model usage is found and checked as the finalisation does: a FIFO
// planted under the agent's name is never opened (that would wait for a writer for ever), and an
// agent session id that climbs out of the projects directory is refused; the update still goes.
TEST_F(BackgroundTasks, TelemetryUpdateReadsNoPlantedOrEscapingTranscript) {
  const fs::path cwd = "/work/project one";
  options.working_dir = cwd;
  const fs::path user_home = home.home();
  options.home = [user_home] { return std::optional(user_home); };
  // From this folder "../../escaped" leads up past "projects" to .claude/escaped.jsonl, the file
  // written below. It holds a valid usage record, so following the id would put model_metrics into
  // the request and fail the test.
  const fs::path project = user_home / ".claude" / "projects" / types::api::agent_project_dir_name(cwd.string());
  fs::create_directories(project);
  ASSERT_EQ(::mkfifo((project / "agent-1.jsonl").c_str(), 0600), 0);
  testing::write_file(user_home / ".claude" / "escaped.jsonl",
                      R"({"type":"assistant","message":{"id":"m1","model":"claude-opus-4","usage":{"input_tokens":1}}})"
                      "\n");
  fake.on("PATCH", "/api/v1/o1/sessions/s1").reply(200, R"({"data":{"id":"s1"}})");
  auto active = std::make_shared<session::ActiveSessionCell>("s1");
  auto telemetry = std::make_shared<session::SharedTelemetry>();
  telemetry->write([](session::TelemetryState& state) { state.agent_session_id = "agent-1"; });
  TelemetryUpdateInputs inputs{"o1", active, telemetry, client, std::nullopt};
  start(telemetry_update_task(rt, std::move(inputs), options));
  ASSERT_TRUE(scripted.wait_for_sleeps(1));
  scripted.release();
  // Reaching the second wait already shows that the FIFO did not hold up the update.
  ASSERT_TRUE(scripted.wait_for_sleeps(2));
  telemetry->write([](session::TelemetryState& state) { state.agent_session_id = "../../escaped"; });
  scripted.release();
  ASSERT_TRUE(scripted.wait_for_sleeps(3));
  const auto sent = fake.requests("PATCH", "/api/v1/o1/sessions/s1");
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& request : sent) EXPECT_FALSE(request.json().contains("model_metrics")) << request.body;
  EXPECT_TRUE(cancel());
}

// The sidebar's sources: the event buffer's counters and the tracker's first rows and count,
// at once and then every period; a clearing by the interface hides what was raised before it.
TEST_F(BackgroundTasks, SidebarRefreshFillsTheCountersAndTheChallenges) {
  // Lets the event buffer deliver its events; the test reads the counters, not these requests.
  fake.on("POST", "/api/v1/o1/observability/sessions/*").reply(200, R"({"data":{}})");
  auto buffer = session::EventBufferHandle::spawn(rt, client, "o1");
  // Three prompts and two compactions are the expected counters; the tool use added after them
  // must change neither.
  for (int i = 0; i < 3; ++i) buffer.push_event({"UserPromptSubmit", std::nullopt, nlohmann::json::object()});
  buffer.push_event({"PreCompact", std::nullopt, nlohmann::json::object()});
  buffer.push_event({"PreCompact", std::nullopt, nlohmann::json::object()});
  buffer.push_event({"PostToolUse", std::nullopt, nlohmann::json::object()});
  auto tracker = std::make_shared<session::ChallengeTracker>();
  // Seven challenges are more than the five rows kept, so the count and the list must differ. The
  // first has an empty name, which makes its row fall back to the id "c0".
  for (int i = 0; i < 7; ++i) {
    rt.block_on(
        tracker->record_challenge("c" + std::to_string(i), "p", "v", "m", "agent-1", i == 0 ? "" : "db/engine"));
  }
  SidebarRefreshInputs inputs{.event_buffer = buffer,
                              .counters = std::make_shared<SessionCountersCell>(),
                              .challenge_tracker = tracker,
                              .challenges = std::make_shared<ChallengeCell>()};
  // Taken before `inputs` is moved into the task, so that the test keeps its own hold on the cells
  // the task writes.
  const auto counters = inputs.counters;
  const auto challenges = inputs.challenges;
  options.sidebar_refresh_period = 1s;
  start(sidebar_refresh_task(std::move(inputs), options));

  ASSERT_TRUE(scripted.wait_for_sleeps(1));  // the first refresh ran at once
  EXPECT_EQ(counters->read(), (SessionCounters{.turns = 3, .compactions = 2}));
  ChallengeList shown = challenges->read();
  EXPECT_EQ(shown.count, 7u);
  ASSERT_EQ(shown.first.size(), 5u);
  EXPECT_EQ(shown.first[0].name, "c0");  // no name recorded: the convention's id
  EXPECT_EQ(shown.first[1].name, "db/engine");
  EXPECT_FALSE(shown.first[1].decision);
  EXPECT_FALSE(shown.cleared_at);

  // The interface clears the list (a new agent session); only what is raised later shows.
  const auto cleared_at = std::chrono::system_clock::now();
  challenges->replace(ChallengeList{.cleared_at = cleared_at});
  // Gives the next challenge a time clearly later than cleared_at; taken at once, both could get
  // the same clock reading.
  std::this_thread::sleep_for(2ms);
  rt.block_on(tracker->record_challenge("c9", "p", "v", "m", "agent-2", "api/style"));
  buffer.push_event({"UserPromptSubmit", std::nullopt, nlohmann::json::object()});
  scripted.release();
  ASSERT_TRUE(scripted.wait_for_sleeps(2));
  // Clearing concerns only the challenges: the turns go on from 3 to 4.
  EXPECT_EQ(counters->read(), (SessionCounters{.turns = 4, .compactions = 2}));
  shown = challenges->read();
  EXPECT_EQ(shown.count, 1u);
  ASSERT_EQ(shown.first.size(), 1u);
  EXPECT_EQ(shown.first[0].name, "api/style");
  // The refresh has to carry the clearing time over into the list it writes, as later refreshes
  // depend on it to keep the seven older challenges hidden.
  EXPECT_EQ(shown.cleared_at, cleared_at);
  EXPECT_EQ(scripted.waits(), (std::vector<std::chrono::seconds>{1s, 1s}));
  EXPECT_TRUE(cancel());
}

// Only the rows the sidebar draws are kept, whatever the window holds.
TEST(ChallengeListTest, KeepsOnlyTheRowsShownAndTheCount) {
  session::ChallengeTracker::Window window;
  // Larger than a signed 32-bit integer can hold (2,147,483,647), so a narrowing anywhere on the
  // way would show. It is also unrelated to the nine rows added below: the count is passed on, not
  // recomputed.
  window.count = 4'000'000'000ull;
  for (int i = 0; i < 9; ++i) {
    session::PendingChallenge challenge;
    challenge.convention_id = "id" + std::to_string(i);
    // Odd rows get a name with two bytes that are not valid UTF-8, even rows an empty one that
    // must be replaced by the id.
    challenge.convention_name = i % 2 ? "name\xff\xfe" : "";
    challenge.raised_at = std::chrono::system_clock::time_point(std::chrono::seconds(i));
    window.first.push_back(challenge);
  }
  const ChallengeList list = challenge_list(window, std::nullopt);
  EXPECT_EQ(list.count, 4'000'000'000ull);
  ASSERT_EQ(list.first.size(), challenge_rows_shown);
  EXPECT_EQ(list.first[0].name, "id0");
  EXPECT_EQ(list.first[1].name, "name\xff\xfe");  // kept as recorded; the sidebar decodes it
  EXPECT_EQ(list.first[4].raised_at, std::chrono::system_clock::time_point(std::chrono::seconds(4)));
}

TEST(TaskInterval, MissedTicksAreMadeUpAndTheFirstIsImmediate) {
  runtime::Runtime rt{{.io_threads = 1, .blocking_threads = 1}};
  TaskClock::time_point now{};
  std::vector<std::chrono::seconds> waits;
  // A clock without threads or gates: a wait notes its length, jumps to the deadline and finishes
  // at once. Everything runs within block_on(), so the plain variables need no lock.
  TaskClock clock{.now = [&] { return now; },
                  .sleep_until = [&](TaskClock::time_point deadline) -> runtime::Task<void> {
                    waits.push_back(std::chrono::duration_cast<std::chrono::seconds>(deadline - now));
                    now = deadline;
                    co_return;
                  }};
  // The lambda lives until the end of this full expression and block_on() returns only when the
  // coroutine has finished, so the captured references stay valid throughout.
  rt.block_on([&]() -> runtime::Task<void> {
    TaskInterval ticks(clock, 30s);
    co_await ticks.tick();  // at once
    co_await ticks.tick();  // 30 s
    // The clock goes from 30 s to 125 s. The ticks due at 60, 90 and 120 s return without asking
    // for a wait, and the one due at 150 s waits 150 - 125 = 25 s. That is why six ticks leave
    // only two entries in `waits`.
    now += 95s;             // busy past three deadlines (60, 90, 120): they come at once
    co_await ticks.tick();
    co_await ticks.tick();
    co_await ticks.tick();
    co_await ticks.tick();  // then 150 s, 25 s away
  }());
  EXPECT_EQ(waits, (std::vector<std::chrono::seconds>{30s, 25s}));
  // With a period of zero the deadline would never move ahead of the clock and a task's loop would
  // spin.
  EXPECT_THROW(TaskInterval(clock, 0s), std::invalid_argument);
}

}  // namespace
}  // namespace vantrel::tui

namespace vantrel::tui {
namespace {

TEST(BackgroundTaskOptions, ThePeriodSettingForTests) {
  using std::chrono::milliseconds;
  const BackgroundTaskOptions standard;
  // Accepted are plain decimal digits from 100 to 3,600,000, both ends included. A sign, a blank,
  // a unit or an exponent rejects the whole value, and so does a number too large for a 64-bit
  // integer. An empty value counts as unset.
  const struct {
    std::optional<std::string> value;
    std::optional<milliseconds> period;  // none: the standard periods
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"250", milliseconds(250)},
      {"100", milliseconds(100)},
      {"3600000", milliseconds(3'600'000)},
      {"99", std::nullopt},
      {"0", std::nullopt},
      {"3600001", std::nullopt},
      {"-500", std::nullopt},
      {" 250", std::nullopt},
      {"250ms", std::nullopt},
      {"1e3", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"\xff", std::nullopt},
  };
  for (const auto& c : cases) {
    // The lookup answers for one name only, so a value read under any other name would leave the
    // standard periods in place and fail the accepted cases.
    const BackgroundTaskOptions options = background_task_options(
        [&](std::string_view name) { return name == "VANTREL_TASK_PERIOD_MS" ? c.value : std::nullopt; });
    const std::string label = c.value.value_or("(unset)");
    if (c.period) {
      // One setting drives the three periods and the retry step alike, so a test that shortens the
      // periods shortens the retries too.
      EXPECT_EQ(options.token_refresh_period, *c.period) << label;
      EXPECT_EQ(options.blueprint_poll_period, *c.period) << label;
      EXPECT_EQ(options.telemetry_update_period, *c.period) << label;
      EXPECT_EQ(options.refresh_retry_step, *c.period) << label;
    } else {
      // A rejected value is not moved to the nearest limit: "99" gives the standard periods, not
      // 100 ms.
      EXPECT_EQ(options.token_refresh_period, standard.token_refresh_period) << label;
      EXPECT_EQ(options.blueprint_poll_period, standard.blueprint_poll_period) << label;
      EXPECT_EQ(options.telemetry_update_period, standard.telemetry_update_period) << label;
      EXPECT_EQ(options.refresh_retry_step, standard.refresh_retry_step) << label;
    }
  }
  // Pins the defaults themselves, since the comparisons above would hold for any standard values.
  // The waits expected by the token refresh and blueprint tests rest on these two numbers.
  EXPECT_EQ(standard.token_refresh_period, std::chrono::seconds(12'600));
  EXPECT_EQ(standard.blueprint_poll_period, std::chrono::seconds(30));
}

}  // namespace
}  // namespace vantrel::tui
