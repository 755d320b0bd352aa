// The checks before a launch against the fake service: the project and the sign-in (pre-launch),
// and whether the project is registered (registration), up to the hand-over to the launch.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "commands/code/code_run.hpp"
#include "commands/code/pre_launch.hpp"
#include "commands/code/project_registration.hpp"
#include "services/project/resolution_cache.hpp"
#include "support/fake_service.hpp"
#include "support/files.hpp"
#include "support/scoped_cwd.hpp"
#include "support/temp_env.hpp"
#include "support/temp_git_repo.hpp"

namespace vantrel::commands::code {
namespace {

namespace fs = std::filesystem;
using Kind = AppError::Kind;

// Runs the checks in isolation: the fixture points the API address at a fake service, replaces the
// terminal with a recording one and enters a temporary repository. A test sets up the remote, the
// token and the scripted answers first, then calls the checks. pre_launch_checks either throws an
// AppError, whose kind says why sync is off or what to do next, or returns a context, which
// check_project_registration takes as its input. Results are read from that kind or value, from
// the text written to the terminal and from the requests the service received. Registration builds
// on the same fixture with a remote and default replies.
class LaunchChecks : public ::testing::Test {
 protected:
  LaunchChecks() {
    home.set_env("VANTREL_API_URL", fake.url());
    // A fixed answer keeps the outcome independent of the terminal the tests happen to run in.
    seams.terminal_info = [] { return output::TerminalInfo{.name = "kitty", .tui_supported = true}; };
  }

  // A run that does not throw is recorded as a failure and yields Other, so a caller comparing
  // with a specific kind fails too. Exceptions of other types pass through to the test framework.
  Kind failure_of_pre_launch() {
    try {
      pre_launch_checks(options, buffer, seams);
    } catch (const AppError& error) {
      return error.kind();
    }
    ADD_FAILURE() << "no failure";
    return Kind::Other;
  }

  // The token stays in the environment for the rest of the test, so signed-out behaviour has to be
  // checked before this is called.
  PreLaunchContext signed_in_context() {
    home.set_env("VANTREL_TOKEN", "t");
    return pre_launch_checks(options, buffer, seams);
  }

  testing::TempHome home;
  testing::FakeService fake;
  testing::TempGitRepo repo;
  // Built from repo.path(), so repo must be declared above it; on destruction the order reverses
  // and cwd goes first.
  testing::ScopedCwd cwd{repo.path()};
  CodeSessionOptions options;
  output::OutputBuffer buffer{.level = 1};
  output::RecordingTerminal terminal;
  LaunchSeams seams{.terminal = terminal};
};

TEST_F(LaunchChecks, WithoutRemoteOrWorkspaceTheLaunchGoesOnWithoutSync) {
  EXPECT_EQ(failure_of_pre_launch(), Kind::Cancelled);
  EXPECT_EQ(terminal.written, "  ~ No git remote detected \u2014 running without project sync\n");
  // With no terminal on stdin the user can't be asked, so the message alone explains the missing
  // sync. A missing remote is settled locally, before anything is sent.
  EXPECT_TRUE(terminal.questions.empty());
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(LaunchChecks, OnATerminalAWorkspaceSetUpRestartsTheLaunch) {
  terminal.stdin_terminal = true;
  struct Case {
    std::optional<std::size_t> choice;
    bool init_fails;
    Kind kind;
  };
  // A choice is an index into the items offered: 1 sets up a workspace, 0 starts without sync, and
  // nullopt stands for no selection. Just a setup that succeeds asks for a restart; one that
  // throws ends like a refusal.
  for (const Case& c : {Case{1, false, Kind::RestartAfterInit}, Case{1, true, Kind::Cancelled},
                        Case{0, false, Kind::Cancelled}, Case{std::nullopt, false, Kind::Cancelled}}) {
    int inits = 0;
    // Captures this round's locals by reference, so it has to be replaced in each round before the
    // checks run.
    seams.init_workspace = [&] {
      ++inits;
      if (c.init_fails) throw AppError::io("disk full");
    };
    terminal.choices = {c.choice};
    terminal.written.clear();
    EXPECT_EQ(failure_of_pre_launch(), c.kind);
    // An empty optional never equals 1u, so the round without a selection expects zero setups, as
    // the round with 0 does.
    EXPECT_EQ(inits, c.choice == 1u ? 1 : 0);
    EXPECT_EQ(terminal.written.find("Workspace setup failed: ") != std::string::npos, c.init_fails);
  }
  EXPECT_EQ(terminal.choice_items.back(), (std::vector<std::string>{"Start coding now    (without project sync)",
                                                                    "Set up a workspace  (for multi-repo projects)"}));
}

TEST_F(LaunchChecks, AWorkspaceStandsInForAMissingRemote) {
  // The arguments are project id, organization id, organization slug and project slug, as the
  // expectations below show. No remote is added, so the names can't come from git.
  ASSERT_TRUE(services::RepoCache::for_workspace("p-w", "o-w", "acme", "platform").save(repo.path()));
  const PreLaunchContext ready = signed_in_context();
  EXPECT_EQ(ready.project.org, "acme");
  EXPECT_EQ(ready.project.project, "platform");
  ASSERT_TRUE(ready.workspace);

  ProjectRegistration registration = check_project_registration(options, ready, buffer, terminal);
  EXPECT_EQ(registration.org_id, "o-w");
  EXPECT_EQ(registration.project_slug, "platform");
  EXPECT_EQ(registration.project_id, "p-w");
  EXPECT_TRUE(registration.registered);
  // Both ids come from the saved workspace, so the project counts as registered without asking the
  // service.
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(LaunchChecks, SignedOutDuringEarlyAccessSeesTheNoticeAndNoOffer) {
  // A remote is needed to get past the project check and reach the sign-in check; no token is set.
  repo.add_remote("origin", "git@example.invalid:acme/web.git");
  terminal.stdin_terminal = true;
  fake.on("GET", "/api/v1/beta_status").reply(200, R"({"data":{"mode":"closed"}})");
  EXPECT_EQ(failure_of_pre_launch(), Kind::Cancelled);
  EXPECT_NE(terminal.written.find("vantrel is in early access"), std::string::npos) << terminal.written;
  // stdin is a terminal here, so the absence of a question is due to early access and not to a
  // missing terminal.
  EXPECT_TRUE(terminal.questions.empty());
  // Must be an ASSERT: the next line indexes the first request. That request carries no
  // Authorization header, since there is no token yet.
  ASSERT_EQ(fake.count("GET", "/api/v1/beta_status"), 1u);
  EXPECT_EQ(fake.requests()[0].header("Authorization"), std::nullopt);
}

TEST_F(LaunchChecks, SignedOutOutsideEarlyAccessIsOfferedSignIn) {
  repo.add_remote("origin", "git@example.invalid:acme/web.git");
  // Three ways of not being in early access: an open mode, a 200 whose body is not JSON, and a
  // 500, which the empty string selects below. An unclear answer leads to the sign-in hint, never
  // to the notice.
  for (const std::string body : {R"({"data":{"mode":"open"}})", "not json", ""}) {
    fake.on("GET", "/api/v1/beta_status").reply(body.empty() ? 500 : 200, body);
    terminal.written.clear();
    EXPECT_EQ(failure_of_pre_launch(), Kind::Cancelled);
    EXPECT_NE(terminal.written.find("  \u2192 Run vantrel auth login to sign in\n"), std::string::npos)
        << terminal.written;
    EXPECT_TRUE(terminal.written.ends_with("\nLaunching Claude without resource sync...\n")) << terminal.written;
  }
}

TEST_F(LaunchChecks, ABetaStatusThatNeverAnswersIsGivenUpAtItsLimit) {
  // The delayed reply says "closed", which would give true if it were waited for. False therefore
  // shows that the request was given up; the 15 second bound lies well below the 30 second delay.
  fake.on("GET", "/api/v1/beta_status").reply(200, R"({"data":{"mode":"closed"}})").delay(std::chrono::seconds(30));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(beta_mode_active(fake.url()));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
}

TEST_F(LaunchChecks, ASignedInRunSendsNoBetaRequestAndIsReady) {
  repo.add_remote("origin", "git@example.invalid:acme/web.git");
  const PreLaunchContext ready = signed_in_context();
  EXPECT_EQ(ready.project.org, "acme");
  EXPECT_EQ(ready.api->token(), "t");
  // The token is taken from the environment as it is; this stage does not check it with the
  // service.
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_NE(buffer.text().find("ready  acme/web\n"), std::string::npos) << buffer.text();
}

class Registration : public LaunchChecks {
 protected:
  Registration() {
    repo.add_remote("origin", "git@example.invalid:acme/my-app.git");
    // No match, but a single suggestion, o1, which is the organization used in the paths below.
    // With the empty repository lookup as well, a test adds just the reply for the project itself.
    fake.on("POST", "/api/v1/projects/resolve")
        .reply(200, R"({"data":{"matched":false,"suggestions":[{"id":"o1","name":"Acme","slug":"acme"}]}})");
    fake.on("GET", "/api/v1/o1/repos/lookup").reply(200, R"({"data":null})");
  }

  // Runs both stages in launch order, the first one's context feeding the second.
  ProjectRegistration registration() {
    const PreLaunchContext ready = signed_in_context();
    return check_project_registration(options, ready, buffer, terminal);
  }
};

TEST_F(Registration, AnUnregisteredProjectWithoutTerminalIsToldHowToRegister) {
  // A 404 for the project means "not registered" and is an ordinary result, not an error.
  fake.on("GET", "/api/v1/o1/projects/my-app").reply_error(404, "Project not found");
  const ProjectRegistration got = registration();
  EXPECT_FALSE(got.registered);
  EXPECT_EQ(got.project_id, std::nullopt);
  // The label joins the organization's display name, "Acme", with the project's slug, "my-app".
  EXPECT_NE(terminal.written.find("~ Project not registered: Acme/my-app\n"), std::string::npos) << terminal.written;
  EXPECT_NE(terminal.written.find("  \u2192 Run vantrel code to register this project\n"), std::string::npos);
  EXPECT_EQ(fake.count("POST", "/api/v1/o1/projects"), 0u);
}

TEST_F(Registration, ScriptedYesRegistersWithSpacesForHyphens) {
  terminal.stdin_terminal = true;
  terminal.answers = {true};
  terminal.choices = {2};  // skip linking the repository
  fake.on("GET", "/api/v1/o1/projects/my-app").reply_error(404, "Project not found");
  fake.on("POST", "/api/v1/o1/projects")
      .reply(201, R"({"data":{"id":"p-new","name":"my app","slug":"my-app","organization_id":"o1"}})");

  const ProjectRegistration got = registration();

  EXPECT_TRUE(got.registered);
  EXPECT_EQ(got.project_id, "p-new");
  ASSERT_EQ(fake.count("POST", "/api/v1/o1/projects"), 1u);
  const nlohmann::json body = fake.requests("POST", "/api/v1/o1/projects")[0].json();
  // The remote ends in my-app.git: the slug keeps "my-app", while the name becomes "my app". The
  // remote itself is sent unchanged.
  EXPECT_EQ(body["project"]["name"], "my app");
  EXPECT_EQ(body["project"]["slug"], "my-app");
  EXPECT_EQ(body["project"]["git_remote"], "git@example.invalid:acme/my-app.git");
  EXPECT_NE(terminal.written.find("\u2713 Project registered: my app\n"), std::string::npos) << terminal.written;
  EXPECT_EQ(terminal.written.find("without resource sync"), std::string::npos) << terminal.written;
}

TEST_F(Registration, ARegistrationRefusedForTheOrganizationSaysSo) {
  terminal.stdin_terminal = true;
  // Both refusals are 404s, so the message text decides: one that speaks of the organization gets
  // its own line, the other the general failure line. Each round expects exactly one of the two.
  for (const std::string message : {"Organization not found", "Nothing here"}) {
    terminal.answers = {true};
    terminal.choices = {2};
    terminal.written.clear();
    fake.on("GET", "/api/v1/o1/projects/my-app").reply_error(404, "Project not found");
    fake.on("POST", "/api/v1/o1/projects").reply_error(404, message);
    const ProjectRegistration got = registration();
    EXPECT_FALSE(got.registered);
    const bool about_org = message.starts_with("Organization");
    EXPECT_EQ(terminal.written.find("\u2717 Organization 'Acme' not found\n") != std::string::npos, about_org)
        << terminal.written;
    EXPECT_EQ(terminal.written.find("\u2717 Registration failed: ") != std::string::npos, !about_org)
        << terminal.written;
  }
}

TEST_F(Registration, AFoundProjectIsRegisteredAndTheResolutionIsCached) {
  fake.on("GET", "/api/v1/o1/projects/my-app")
      .reply(200, R"({"data":{"id":"p7","name":"My App","slug":"my-app","organization_id":"o1"}})");
  const ProjectRegistration got = registration();
  EXPECT_TRUE(got.registered);
  EXPECT_EQ(got.project_id, "p7");
  // The cache key is the owner and repository of the remote, not the organization id found for it.
  const auto cached = services::load_cached_resolution("acme/my-app");
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->org_id, "o1");
}

TEST_F(Registration, OfflineACachedResolutionIsUsedAndNotRestamped) {
  // Saved under the key that the fixture's remote gives, so the check finds this entry.
  services::save_cached_resolution(
      {.org_id = "o1", .org_name = "Acme", .org_slug = "acme", .project_id = "p1", .project_slug = "my-app"},
      "acme/my-app");
  const fs::path file = home.cache_home() / "vantrel" / services::resolution_cache_path("acme/my-app");
  ASSERT_TRUE(fs::exists(file)) << file;
  const std::string before = testing::read_file(file);
  // With the service gone, the id p1 can only come from the cache.
  fake.stop();

  const ProjectRegistration got = registration();

  EXPECT_TRUE(got.registered);
  EXPECT_EQ(got.project_id, "p1");
  // Comparing the whole content catches a rewritten timestamp too. Using an entry offline confirms
  // nothing, so it must not look fresher afterwards.
  EXPECT_EQ(testing::read_file(file), before);
}

TEST_F(Registration, AHeadlessBareResumeIsRefusedBeforeAnyCheck) {
  // The token and the fixture's remote rule out the sign-in and the project as causes of the
  // refusal.
  home.set_env("VANTREL_TOKEN", "t");
  options.prompt = "fix it";
  // The outer optional is set and the inner one empty: resume was asked for without naming a
  // session, which would need a picker that a headless run can't show.
  options.resume = std::optional<std::string>();
  try {
    run_session(options, seams);
    ADD_FAILURE() << "the launch ran";
  } catch (const AppError& error) {
    EXPECT_EQ(error.kind(), Kind::InvalidInput) << error.message();
  }
  EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
}  // namespace vantrel::commands::code
