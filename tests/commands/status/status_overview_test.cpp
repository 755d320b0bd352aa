/*
 * Runs the whole status overview against replaceable probes and compares the screen it writes.
 * Most tests change fields of a `World`, call `show()`, which hands the probes to the overview,
 * and then examine single lines with `line_of()` or the calls the probes recorded. The sign-in
 * comes first and can end the run before the banner; after it the service checks run at the same
 * time under a common deadline, and one that fails or stays silent costs only its own line. Tests
 * with silent or meeting probes depend on threads, so the lifetime of what those probes capture
 * matters. The last fixture builds the probes from a real command context instead and answers them
 * from the fake service.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "commands/status/overview.hpp"
#include "errors/app_error.hpp"
#include "output/banner.hpp"
#include "output/terminal.hpp"
#include "runtime/lazy_runtime.hpp"
#include "runtime/runtime.hpp"
#include "services/sign_in/sign_in_fixture.hpp"
#include "support/temp_env.hpp"

namespace vantrel::commands::status {
namespace {

using services::DetectedProject;
using services::TokenRefreshResult;
using types::api::Organization;
using types::api::ProjectResolution;
using types::api::ProjectSummary;

Organization organization(std::string slug) {
  return Organization{.id = "id-" + slug, .name = slug, .slug = slug};
}

ProjectResolution matched(std::string slug) {
  return ProjectResolution{.matched = true, .project = ProjectSummary{.id = "p1", .name = slug, .slug = slug}};
}

// The world the overview sees, as plain values a test changes before show().
struct World {
  // The token returned here is put on the client. A test makes the sign-in fail by throwing from
  // this function.
  std::function<std::string(output::Terminal&)> sign_in = [](output::Terminal&) { return std::string("stored-token"); };
  // When set, this token is checked with the service and the stored sign-in is not consulted.
  std::optional<std::string> env_token;
  // Gives the outcome of checking the stored sign-in; it may also throw, which stands for a vault
  // that cannot be read.
  std::function<TokenRefreshResult()> valid_token = [] { return TokenRefreshResult::success("stored-token"); };
  std::function<types::api::User()> current_user = [] {
    return types::api::User{.id = "u1", .email = "ada@example.com", .platform_role = "admin"};
  };
  std::function<std::vector<Organization>()> organizations = [] { return std::vector{organization("acme")}; };
  // No value means that the working directory is in no repository, so nothing is resolved.
  std::function<std::optional<DetectedProject>()> detect = [] { return std::nullopt; };
  std::function<ProjectResolution(const std::string&)> resolve = [](const std::string&) { return matched("web"); };
  std::optional<types::api::DaemonStatus> sidecar;
  testing::TempDir working_dir;
  output::OutputMode mode{};

  // Filled by the probes in the order in which tokens are put on the client.
  std::vector<std::string> tokens_used;
  // The names asked for, in the form `org/project`.
  std::vector<std::string> resolved_names;
  // One entry for each time the overview sets its deadline; an entry without a value means that
  // the deadline was lifted.
  std::vector<std::optional<std::chrono::steady_clock::time_point>> deadlines;
  std::chrono::milliseconds service_time = kServiceTime;
  // What the latest `show()` wrote ahead of the checks, or everything it wrote if it threw.
  std::string shown;
  // Last, so that it stops (and waits for checks still running) before the rest goes.
  runtime::Runtime runtime{{.io_threads = 1, .blocking_threads = 3}};

  // The functions capture `this` and read the fields when they are called, so a test may replace a
  // field between two calls of `show()`. The working directory and the service time are taken when
  // the probes are built. The world must stay in place for as long as a check can still run.
  OverviewProbes probes() {
    return OverviewProbes{
        .ensure_authenticated = [this](output::Terminal& terminal) { return sign_in(terminal); },
        .account = {.env_token = [this] { return env_token; },
                    .valid_token = [this] { return valid_token(); },
                    .use_token = [this](const std::string& token) { tokens_used.push_back(token); },
                    .current_user = [this] { return current_user(); }},
        .list_organizations = [this] { return organizations(); },
        .project = {.detect_project = [this] { return detect(); },
                    .resolve_project =
                        [this](const std::string& name) {
                          // Recorded before the answer is made, so the name is kept even when
                          // `resolve` throws.
                          resolved_names.push_back(name);
                          return resolve(name);
                        }},
        .discover_running = [this] { return sidecar; },
        .working_dir = working_dir.path(),
        .answer_by = [this](std::optional<std::chrono::steady_clock::time_point> at) { deadlines.push_back(at); },
        .service_time = service_time,
    };
  }

  // The screen's text after the empty line and the banner, which go to `shown`.
  std::string show() {
    // A new terminal for each call keeps the screens of repeated calls apart.
    output::RecordingTerminal terminal;
    terminal.look = mode;
    try {
      show_overview(probes(), terminal, runtime);
    } catch (...) {
      // Saves the partial output before passing the error on, which lets a test prove that nothing
      // was written before a failure.
      shown = terminal.written;
      throw;
    }
    // The banner depends on the mode, so it is computed the same way here instead of being spelled
    // out.
    const std::string banner = "\n" + output::banner_text(mode);
    EXPECT_TRUE(terminal.written.starts_with(banner)) << terminal.written;
    shown = terminal.written.substr(0, banner.size());
    return terminal.written.substr(banner.size());
  }

  // The screen's line that starts with the label.
  std::string line_of(const std::string& screen, std::string_view label) {
    // The two spaces in front and the one behind make the label match as a whole word at the start
    // of a check line. `vantrel org info` has a single space before `org` and is not mistaken for
    // the organisation line.
    const std::string start = "  " + std::string(label) + " ";
    std::size_t at = screen.find(start);
    if (at == std::string::npos) return "<no " + std::string(label) + " line>";
    return screen.substr(at, screen.find('\n', at) - at);
  }
};

TEST(StatusOverview, SignedOutOutsideARepository) {
  World world;
  world.sign_in = [](output::Terminal&) -> std::string { throw AppError::not_authenticated(); };
  world.valid_token = [] { return TokenRefreshResult::no_refresh_token(); };
  // A refused organisation request is expected when signed out, so it becomes an inactive dash
  // instead of an error.
  world.organizations = []() -> std::vector<Organization> { throw AppError::api(401, "Unauthorized"); };

  EXPECT_EQ(world.show(),
            "\n"
            "  auth       [--] not logged in\n"
            "  org        [--] -\n"
            "  project    [--] not in git repo\n"
            "  agents     [--] not synced\n"
            "  sidecar    [--] not running\n"
            "\n"
            "Quick actions:\n"
            "  vantrel auth login   Connect your account\n"
            "  vantrel --help       All commands\n");
  EXPECT_EQ(world.shown, "\n" + output::banner_text({}));
  // Neither the failed sign-in nor the missing stored token may put anything on the client.
  EXPECT_TRUE(world.tokens_used.empty());
}

// The organisation line names the first one and counts them all. The project line shows the
// service's name, `web-app`, not the `web` found in the repository.
TEST(StatusOverview, SignedInWithEverythingLinkedAndRunning) {
  World world;
  world.organizations = [] { return std::vector{organization("acme"), organization("beta"), organization("gamma")}; };
  world.detect = [] { return DetectedProject{.org = "acme-gh", .project = "web"}; };
  world.resolve = [](const std::string&) { return matched("web-app"); };
  world.sidecar = types::api::DaemonStatus{.pid = 77, .service_session_id = "0123456789abcdef", .uptime_secs = 12};
  world.working_dir.write_file(".claude/agents/a.md", "");

  EXPECT_EQ(world.show(),
            "\n"
            "  auth       [OK] ada@example.com\n"
            "  org        [OK] acme (3 orgs)\n"
            "  project    [OK] web-app\n"
            "  agents     [OK] 1 synced\n"
            "  sidecar    [OK] running (pid 77, 12s) session 01234567\n"
            "\n"
            "Quick actions:\n"
            "  vantrel code         Code with your team's agents\n"
            "  vantrel --help       All commands\n");
  // The lookup uses the owner and name detected in the repository, not the signed-in organisation.
  EXPECT_EQ(world.resolved_names, std::vector<std::string>{"acme-gh/web"});
  // The sign-in's token, then the checked one, went on the client.
  EXPECT_EQ(world.tokens_used, (std::vector<std::string>{"stored-token", "stored-token"}));
}

TEST(StatusOverview, EnvironmentTokenIsCheckedWithTheService) {
  World world;
  world.env_token = "env-token";
  // Throws an error no status line is meant for, so that touching the stored sign-in would disturb
  // the expected output.
  world.valid_token = []() -> TokenRefreshResult { throw std::logic_error("the vault must not be asked"); };
  EXPECT_EQ(world.line_of(world.show(), "auth"), "  auth       [OK] ada@example.com (env)");
  // The sign-in probe put its own token on the client before this; the environment's token has to
  // come last, as the request for the user goes out with it.
  EXPECT_EQ(world.tokens_used.back(), "env-token");

  // Only a refusal of the token itself reads as an invalid token.
  const std::vector<std::pair<AppError, std::string>> answers = {
      {AppError::auth_expired(), "[!!] invalid token (env)"},
      {AppError::api(403, "Forbidden"), "[!!] invalid token (env)"},
      {AppError::network("connection refused"), "[XX] cannot connect: connection refused"},
      {AppError::server_unavailable(503, "down"), "[XX] cannot connect: down"},
      {AppError::api(404, "Not found"), "[!!] API error (404): Not found"},
  };
  for (const auto& [error, line] : answers) {
    // The lambda gets its own copy of the error, because it stays in `world.current_user` beyond
    // this round of the loop.
    world.current_user = [error = error]() -> types::api::User { throw error; };
    const std::string screen = world.show();
    EXPECT_EQ(world.line_of(screen, "auth"), "  auth       " + line) << error.message();
    // Whatever went wrong with the token, the advice is the same: a sign-in check that is not good
    // leads to the login command first.
    EXPECT_NE(screen.find("Quick actions:\n  vantrel auth login   Connect your account\n"), std::string::npos);
  }
}

TEST(StatusOverview, StoredSignInOutcomes) {
  struct Case {
    std::function<TokenRefreshResult()> valid_token;
    // Separates a good token from a good answer: the token is accepted, but the request for the
    // user then fails.
    bool user_fails;
    std::string line;
  };
  const std::vector<Case> cases = {
      {[] { return TokenRefreshResult::success("t"); }, false, "  auth       [OK] ada@example.com"},
      {[] { return TokenRefreshResult::success("t"); }, true, "  auth       [XX] cannot connect: refused"},
      {[] { return TokenRefreshResult::no_refresh_token(); }, false, "  auth       [--] not logged in"},
      {[] { return TokenRefreshResult::auth_error("refused"); }, false, "  auth       [!!] session expired"},
      {[] { return TokenRefreshResult::connection_error("connection refused"); }, false,
       "  auth       [XX] cannot connect: connection refused"},
      {[]() -> TokenRefreshResult { throw AppError::storage("vault locked"); }, false,
       "  auth       [XX] keychain error"},
  };
  // Each case gets a new world, so no failing user request carries over to the next.
  for (const Case& c : cases) {
    World world;
    world.valid_token = c.valid_token;
    if (c.user_fails) world.current_user = []() -> types::api::User { throw AppError::network("refused"); };
    EXPECT_EQ(world.line_of(world.show(), "auth"), c.line);
  }
  // The stored token looked valid, yet the service refuses it. Without an environment token this
  // reads as an expired session, not as an invalid token.
  World refused;
  refused.current_user = []() -> types::api::User { throw AppError::auth_expired(); };
  EXPECT_EQ(refused.line_of(refused.show(), "auth"), "  auth       [!!] session expired");
}

TEST(StatusOverview, OrganisationLine) {
  World world;
  // A single organisation is shown without a count.
  EXPECT_EQ(world.line_of(world.show(), "org"), "  org        [OK] acme");

  world.organizations = [] { return std::vector<Organization>{}; };
  const std::string screen = world.show();
  EXPECT_EQ(world.line_of(screen, "org"), "  org        [--] none");
  EXPECT_NE(screen.find("  vantrel code         Code with your team's agents\n"
                        "  vantrel org info     View organization\n"
                        "  vantrel --help       All commands\n"),
            std::string::npos);
}

TEST(StatusOverview, ProjectLine) {
  World world;
  world.detect = []() -> std::optional<DetectedProject> { throw AppError::yaml("bad config"); };
  EXPECT_EQ(world.line_of(world.show(), "project"), "  project    [!!] git detection failed");
  // When detection fails there is no name to ask for, so the service must not be asked at all.
  EXPECT_TRUE(world.resolved_names.empty());

  world.detect = [] { return DetectedProject{.org = "acme", .project = "web"}; };
  // Three ways to end up unlinked: no match, a match without a project, and a service that fails.
  // All show the detected name and suggest registering.
  const std::vector<std::function<ProjectResolution(const std::string&)>> unlinked = {
      [](const std::string&) { return ProjectResolution{.matched = false}; },
      [](const std::string&) { return ProjectResolution{.matched = true}; },
      [](const std::string&) -> ProjectResolution { throw AppError::server_unavailable(503, "down"); },
  };
  for (const auto& resolve : unlinked) {
    world.resolve = resolve;
    const std::string screen = world.show();
    EXPECT_EQ(world.line_of(screen, "project"), "  project    [!!] web (not linked)");
    EXPECT_NE(screen.find("  vantrel code         Register this project with vantrel\n"), std::string::npos);
  }
}

// These errors mean signed out, unreachable or declined by the user. The overview carries on,
// since the local checks still have something to show.
TEST(StatusOverview, SignInFailuresThatLeaveTheScreenToShowWhatItCan) {
  for (AppError error :
       {AppError::not_authenticated(), AppError::connection_failed("refused", "http://x"),
        AppError::server_unavailable(502, "bad gateway"), AppError::network("reset"), AppError::cancelled()}) {
    World world;
    world.sign_in = [error](output::Terminal&) -> std::string { throw error; };
    EXPECT_NO_THROW(world.show()) << error.message();
    // The banner in `shown` proves that the run got past the sign-in.
    EXPECT_FALSE(world.shown.empty());
  }
}

// An expired sign-in, a broken vault or an unclassified error reaches the caller with its kind
// unchanged. The empty `shown` proves that the sign-in is settled before the first output.
TEST(StatusOverview, OtherSignInFailuresEndTheRunBeforeTheBanner) {
  for (AppError error : {AppError::auth_expired(), AppError::storage("vault unreadable"), AppError::other("x")}) {
    World world;
    world.sign_in = [error](output::Terminal&) -> std::string { throw error; };
    try {
      world.show();
      ADD_FAILURE() << "no error for " << error.message();
    } catch (const AppError& thrown) {
      EXPECT_EQ(thrown.kind(), error.kind());
    }
    EXPECT_EQ(world.shown, "");
  }
}

// Goes round `show()`, which makes its own terminal, because this test needs one whose writes
// fail.
TEST(StatusOverview, FailedWriteIsAnIoError) {
  World world;
  output::RecordingTerminal full;
  full.write_failure = std::make_error_code(std::errc::no_space_on_device);
  try {
    show_overview(world.probes(), full, world.runtime);
    ADD_FAILURE() << "no error";
  } catch (const AppError& error) {
    EXPECT_EQ(error.kind(), AppError::Kind::Io);
  }
}

TEST(StatusOverview, ColouredScreenUsesSymbols) {
  World world;
  world.mode = {.colors = true, .escapes = false};
  const std::string screen = world.show();
  EXPECT_EQ(world.line_of(screen, "auth"), "  auth       ✓ ada@example.com");
  EXPECT_EQ(world.line_of(screen, "sidecar"), "  sidecar    • not running");
}

// Stands for a service that accepts and never answers: a probe waits here until the test lets it
// go (at most ten seconds, so that a broken overview fails instead of hanging).
class Silence {
 public:
  // The condition is tested under the lock before sleeping, so a release that comes before the
  // wait is not missed, and a spurious wake-up does not end the wait.
  void wait() {
    std::unique_lock lock(mutex_);
    released_.wait_for(lock, std::chrono::seconds(10), [this] { return open_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    // Set under the same lock as the waiting side's test; otherwise the notification could fall
    // between that test and the sleep and be lost.
    open_ = true;
    released_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool open_ = false;
};

// With 200 milliseconds to answer, the three service checks time out while the agents line still
// gets its normal result.
TEST(StatusOverview, ChecksTheServiceLeavesUnansweredSayNoAnswerAndTheScreenGoesOn) {
  World world;
  world.service_time = std::chrono::milliseconds(200);
  world.env_token = "env-token";
  world.detect = [] { return DetectedProject{.org = "acme", .project = "web"}; };
  // Shared, because the probes may outlive the screen. `silence` is declared after `world` and
  // therefore goes first, while the world's runtime still waits for its checks; the copies in the
  // lambdas keep the object alive.
  auto silence = std::make_shared<Silence>();
  world.current_user = [silence]() -> types::api::User {
    silence->wait();
    // A late answer that would read as `invalid token (env)` if it still reached the screen; the
    // last check of this test looks for it.
    throw AppError::auth_expired();
  };
  world.organizations = [silence]() -> std::vector<Organization> {
    silence->wait();
    return {organization("late")};
  };
  world.resolve = [silence](const std::string&) {
    silence->wait();
    return matched("late");
  };

  const std::string screen = world.show();
  // Must come before the world goes: its runtime waits for running checks, which would otherwise
  // hold on until their own ten-second limit.
  silence->release();  // the screen was shown while every service check still waited
  EXPECT_EQ(world.line_of(screen, "auth"), "  auth       [!!] no answer from the service");
  EXPECT_EQ(world.line_of(screen, "org"), "  org        [!!] no answer from the service");
  EXPECT_EQ(world.line_of(screen, "project"), "  project    [!!] no answer from the service");
  EXPECT_EQ(world.line_of(screen, "agents"), "  agents     [--] not synced");
  EXPECT_EQ(screen.find("invalid token"), std::string::npos) << screen;
}

TEST(StatusOverview, ServiceChecksRunSideBySide) {
  // Each check answers only once all three are waiting for the service at the same time.
  struct Meeting {
    std::mutex mutex;
    std::condition_variable all_here;
    // Counts arrivals and never goes down, so one meeting serves a single `show()`.
    int waiting = 0;
    void arrive() {
      std::unique_lock lock(mutex);
      ++waiting;
      all_here.notify_all();
      // Run one after another, the first check would wait alone with a count of 1, give up after
      // five seconds and throw, and its line would not be the expected one. The third arrival
      // brings the count to 3 and frees all.
      if (!all_here.wait_for(lock, std::chrono::seconds(5), [this] { return waiting == 3; })) {
        throw AppError::network("the other checks never came");
      }
    }
  };
  auto meeting = std::make_shared<Meeting>();
  World world;
  // Far longer than the five seconds of the meeting, so that a failure comes from the missing
  // checks and not from the screen's deadline.
  world.service_time = std::chrono::seconds(30);
  world.detect = [] { return DetectedProject{.org = "acme", .project = "web"}; };
  world.current_user = [meeting] {
    meeting->arrive();
    return types::api::User{.id = "u1", .email = "ada@example.com", .platform_role = "admin"};
  };
  world.organizations = [meeting] {
    meeting->arrive();
    return std::vector{organization("acme")};
  };
  world.resolve = [meeting](const std::string&) {
    meeting->arrive();
    return matched("web");
  };
  const std::string screen = world.show();
  EXPECT_EQ(world.line_of(screen, "auth"), "  auth       [OK] ada@example.com");
  EXPECT_EQ(world.line_of(screen, "org"), "  org        [OK] acme");
  EXPECT_EQ(world.line_of(screen, "project"), "  project    [OK] web");
}

TEST(StatusOverview, TheServiceRequestsShareTheScreensDeadlineExceptWhileTheUserIsAsked) {
  World world;
  // The deadline is set at an unknown moment inside `show()`, so it is bounded by the clock
  // readings on both sides of the call.
  const auto before = std::chrono::steady_clock::now();
  world.show();
  const auto after = std::chrono::steady_clock::now();
  // An assertion that stops the test, since the entry is read next.
  ASSERT_EQ(world.deadlines.size(), 1u);
  ASSERT_TRUE(world.deadlines[0].has_value());
  // The screen's own deadline, and a moment more for an answer already on its way.
  EXPECT_GE(*world.deadlines[0], before + kServiceTime);
  EXPECT_LE(*world.deadlines[0], after + kServiceTime + std::chrono::seconds(1));

  World asking;
  // The question is put through the terminal handed to the sign-in, and that is what lifts the
  // deadline and sets it again: three entries instead of one.
  asking.sign_in = [](output::Terminal& terminal) {
    terminal.confirm("Sign in?");
    return std::string("new-token");
  };
  asking.show();
  ASSERT_EQ(asking.deadlines.size(), 3u);
  EXPECT_TRUE(asking.deadlines[0].has_value());
  EXPECT_FALSE(asking.deadlines[1].has_value());  // lifted while the user answers
  ASSERT_TRUE(asking.deadlines[2].has_value());
  EXPECT_GE(*asking.deadlines[2], *asking.deadlines[0]);  // and started again after
}

// The probes of a context reach the service through its connection and ask through its terminal.
class OverviewOfAContext : public services::sign_in_test::SignInFixture {
 protected:
  runtime::LazyRuntime runtime{{.io_threads = 1, .blocking_threads = 1}};
  // Counts how often the context had to connect.
  int connections = 0;
  // The context holds on to the runtime and the terminal, so they have to be declared before it,
  // here or in the base fixture.
  CommandContext context{.runtime = runtime, .terminal = terminal, .connect = [this] {
                           ++connections;
                           return ServiceConnection{api, auth};
                         }};
};

TEST_F(OverviewOfAContext, ChecksUseTheContextsConnection) {
  sign_in(3600);
  fake.on("GET", "/api/v1/auth/me").reply(200, services::sign_in_test::user_answer("Ada"));
  fake.on("GET", "/api/v1/organizations")
      .reply(200, R"({"data":[{"id":"o1","name":"Acme","slug":"acme"},{"id":"o2","name":"Beta","slug":"beta"}]})");
  OverviewProbes probes = overview_probes(context);
  // Detection is replaced so that the result does not depend on the directory the tests are
  // started from.
  probes.project.detect_project = [] { return std::nullopt; };
  probes.working_dir = home.root();

  show_overview(probes, terminal, runtime.get());
  EXPECT_NE(printed.find("  auth       [OK] ada@example.com\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("  org        [OK] acme (2 orgs)\n"), std::string::npos) << printed;
  // The request carries the token of the stored sign-in, which shows that the checks use the
  // context's own client.
  EXPECT_EQ(fake.requests("GET", "/api/v1/organizations")[0].header("Authorization"), "Bearer a1");
  // Several checks talk to the service, yet they share one connection.
  EXPECT_EQ(connections, 1);
  EXPECT_TRUE(questions.empty());
}

TEST_F(OverviewOfAContext, SignedOutOnATerminalIsAskedThroughTheContextsTerminal) {
  stdin_terminal = true;
  // The queued reply declines the question. It is asked at all only because standard input is
  // marked as a terminal.
  answers = {false};
  OverviewProbes probes = overview_probes(context);
  probes.project.detect_project = [] { return std::nullopt; };
  probes.working_dir = home.root();

  show_overview(probes, terminal, runtime.get());  // the declined sign-in is absorbed
  EXPECT_EQ(questions, std::vector<std::string>{"Sign in?"});
  // The refusal is acknowledged and the overview goes on to its checks, with the sign-in shown as
  // inactive.
  EXPECT_NE(printed.find("\u2192 Continuing without sync...\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("  auth       [--] not logged in\n"), std::string::npos) << printed;
}

}  // namespace
}  // namespace vantrel::commands::status
