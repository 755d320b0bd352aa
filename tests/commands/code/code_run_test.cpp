// The entry of `code`: the session-run loop and its fallbacks, with a scripted session run, agent
// and update check.

#include "commands/code/code_run.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "output/terminal.hpp"
#include "services/client/api_client.hpp"
#include "services/sign_in/auth_manager.hpp"
#include "support/fake_service.hpp"
#include "support/temp_env.hpp"

namespace vantrel::commands::code {
namespace {

using Kind = AppError::Kind;

// Printed when a run enters no-auth mode; the tests search for it to tell that ending from offline
// mode and from a normal session.
constexpr std::string_view no_auth_line = "Running in no-auth mode (skipping authentication)\n";

// The session run, the agent and the terminal details are replaced by functions that capture
// `this`, so tests script them through members and read the results there. `terminal` is declared
// before `seams`, which is initialised with it.
class CodeRun : public ::testing::Test {
 protected:
  CodeRun() {
    // The interface needs a terminal; the cases without one say so.
    terminal.stdin_terminal = true;
    terminal.stdout_terminal = true;
    home.set_env("VANTREL_API_URL", fake.url());
    // Counts first, then throws the failure for that run. With one failure listed, run 1 throws
    // `failures[0]` and run 2 returns, since 2 is greater than 1. An empty list makes every run
    // succeed.
    seams.run_session = [this](const CodeSessionOptions&, LaunchSeams&) {
      ++session_runs;
      if (session_runs > failures.size()) return;
      throw failures[session_runs - 1];
    };
    // Records each launch and returns 7, an exit code that is easy to recognise in the closing
    // line `Claude session ended (code: 7)`.
    seams.run_standalone = [this](const StandaloneLaunch& launch) {
      standalone.push_back(launch);
      return 7;
    };
    // A terminal with full support is the default, so no warning gets into the expected output;
    // the warning test replaces this function.
    seams.terminal_info = [] { return output::TerminalInfo{.name = "kitty", .tui_supported = true}; };
    seams.connect = [this] {
      auto api = services::ApiClient::create(services::ApiClientOptions{.base_url = fake.url()});
      // This clock stands still and the sleep does nothing, so a device code can never expire
      // here. A test that signs in must script a final token reply, or the polling would not end.
      auto auth = std::make_shared<services::AuthManager>(
          api, services::AuthManager::Hooks{.now_unix_seconds = [] { return std::int64_t{1'700'000'000}; },
                                            .sleep = [](std::chrono::milliseconds) {},
                                            .log = [](std::string_view, std::string_view) {}});
      return ServiceConnection{api, auth};
    };
  }

  testing::TempHome home;
  testing::FakeService fake;
  output::RecordingTerminal terminal;
  LaunchSeams seams{.terminal = terminal};
  std::vector<AppError> failures;  // what the session runs throw, in order; then they succeed
  std::size_t session_runs = 0;
  std::vector<StandaloneLaunch> standalone;
};

TEST_F(CodeRun, EachFailureOfTheSessionRunEndsAsTheTableSays) {
  // One row says how a list of failures ends: the number of session runs, which fallback is
  // entered, and whether `run` itself throws. A row with `error` set expects no fallback launch.
  struct Case {
    std::string name;
    std::vector<AppError> failures;
    std::size_t session_runs;
    bool no_auth;  // ends in no-auth mode
    bool offline;  // ends in offline mode
    std::optional<Kind> error;
    std::string error_text;
  };
  // The restart rows show the limit: three restarts in a row use up the attempts and fall back to
  // no-auth mode without a fourth run, while a single restart followed by success makes two runs
  // and no fallback.
  const Case cases[] = {
      {"restart three times",
       {AppError::restart_after_init(), AppError::restart_after_init(), AppError::restart_after_init()},
       3,
       true,
       false,
       {},
       ""},
      {"restart once, then success", {AppError::restart_after_init()}, 2, false, false, {}, ""},
      {"not authenticated", {AppError::not_authenticated()}, 1, false, false, Kind::NotAuthenticated, ""},
      {"network", {AppError::network("connection refused")}, 1, false, true, {}, ""},
      {"server unavailable", {AppError::server_unavailable(503, "down")}, 1, false, true, {}, ""},
      {"project not detected", {AppError::project_not_detected()}, 1, true, false, {}, ""},
      {"cancelled", {AppError::cancelled()}, 1, true, false, {}, ""},
      {"ambiguous",
       {AppError::ambiguous_project()},
       1,
       true,
       false,
       {},
       "  ~ Could not determine organization \u2014 running without sync\n"},
      {"another error", {AppError::not_implemented("launch refused")}, 1, false, false, Kind::NotImplemented, ""},
  };
  for (const Case& c : cases) {
    // All rows share one fixture, so recorded text, launches and the run counter are reset each
    // time; a counter left over would also make the stub pick the wrong failure.
    SCOPED_TRACE(c.name);
    terminal.written.clear();
    terminal.errors.clear();
    standalone.clear();
    session_runs = 0;
    failures = c.failures;
    if (c.error) {
      try {
        run(CodeFlags{}, seams);
        // ADD_FAILURE rather than FAIL, which would return from the test and leave the remaining
        // rows unchecked.
        ADD_FAILURE() << "no error";
      } catch (const AppError& error) {
        EXPECT_EQ(error.kind(), *c.error);
      }
    } else {
      run(CodeFlags{}, seams);
    }
    EXPECT_EQ(session_runs, c.session_runs);
    // Compares presence with the expected flag, so a row fails both when the line is missing and
    // when it appears where it should not.
    EXPECT_EQ(terminal.written.find(no_auth_line) != std::string::npos, c.no_auth) << terminal.written;
    EXPECT_EQ(terminal.written.find("API unavailable") != std::string::npos, c.offline) << terminal.written;
    // Either fallback starts the agent exactly once; a finished session or an error passed on to
    // the caller starts none.
    EXPECT_EQ(standalone.size(), (c.no_auth || c.offline) ? 1u : 0u);
    EXPECT_EQ(terminal.errors, c.error_text);
  }
}

TEST_F(CodeRun, ExpiredSessionSignedInAgainStartsASecondAttemptAfterABlankLine) {
  fake.on("POST", "/api/v1/auth/device")
      .reply(200, R"({"device_code":"d","user_code":"AB-12","verification_uri":"https://x/v","expires_in":600,)"
                  R"("interval":1})");
  // The token comes with the first poll, which the fixture's still clock requires.
  fake.on("POST", "/api/v1/auth/token")
      .reply(200, R"({"access_token":"new-a","refresh_token":"new-r","expires_in":3600,"token_type":"Bearer"})");
  terminal.stdin_terminal = true;
  terminal.answers = {true};
  terminal.browser_opens = false;
  failures = {AppError::auth_expired()};
  // Replaces the fixture's stub because the output has to be examined in the middle of `run`, at
  // the moment the second attempt begins.
  seams.run_session = [this](const CodeSessionOptions&, LaunchSeams&) {
    ++session_runs;
    if (session_runs == 1) {
      // Drops what was printed before the failure, so that the second attempt sees only the text
      // of the sign-in.
      terminal.written.clear();
      throw AppError::auth_expired();
    }
    // The blank line after the sign-in message must already be there when the second attempt
    // starts, to keep its output apart.
    EXPECT_TRUE(terminal.written.ends_with("\u2713 Signed in\n\n")) << terminal.written;
  };

  run(CodeFlags{}, seams);

  EXPECT_EQ(session_runs, 2u);
  EXPECT_EQ(terminal.questions, std::vector<std::string>{"Sign in again?"});
  EXPECT_TRUE(standalone.empty());
}

TEST_F(CodeRun, ExpiredSessionNotSignedInAgainRunsWithoutAuth) {
  terminal.stdin_terminal = true;
  // Declining must not lead to another session run: the count stays at 1 and the agent is started
  // without a session.
  terminal.answers = {false};
  failures = {AppError::auth_expired()};

  run(CodeFlags{}, seams);

  EXPECT_EQ(session_runs, 1u);
  EXPECT_NE(terminal.written.find(no_auth_line), std::string::npos);
  EXPECT_EQ(standalone.size(), 1u);
}

TEST_F(CodeRun, HeadlessWithoutSessionIsRefusedWithTheFullText) {
  CodeFlags flags;
  // A prompt makes the run headless and `no_auth` takes away the session it needs. Neither flag
  // alone is refused for this reason.
  flags.prompt = "hi";
  flags.no_auth = true;
  try {
    run(flags, seams);
    FAIL() << "not refused";
  } catch (const AppError& error) {
    EXPECT_EQ(error.kind(), Kind::Other);
    EXPECT_EQ(error.message(), kHeadlessNeedsSession);
    // The size counts bytes, not characters. Anyone who changes the text has to change this number
    // with it.
    EXPECT_EQ(error.message().size(), 175u);
  }
  EXPECT_EQ(session_runs, 0u);
  EXPECT_TRUE(standalone.empty());
  // The mode is announced before the refusal, so the line is printed even though nothing is
  // started.
  EXPECT_EQ(terminal.written, no_auth_line);
}

TEST_F(CodeRun, WithoutSessionTheAgentGetsTheFlagsAndTheTerminalWarning) {
  // An unsupported terminal gives a warning that begins with its name, and the same text must
  // reach both the agent launch and the screen.
  seams.terminal_info = [] { return output::TerminalInfo{.name = "Apple_Terminal", .tui_supported = false}; };
  CodeFlags flags;
  flags.no_auth = true;
  flags.debug = true;
  flags.chrome = true;
  flags.no_title = true;

  run(flags, seams);

  const std::string warning =
      "Apple_Terminal has limited TUI support. For the best experience, try Ghostty, iTerm2, or Warp";
  ASSERT_EQ(standalone.size(), 1u);
  // Compares the whole record, so a field not listed here must still have its default; a flag
  // passed on by mistake would fail too.
  EXPECT_EQ(standalone[0],
            (StandaloneLaunch{.debug = true, .chrome = true, .no_title = true, .terminal_warning = warning}));
  EXPECT_EQ(terminal.written, std::string(no_auth_line) + "  \u26a0 " + warning +
                                  "\n\nStarting Claude...\n\nClaude session ended (code: 7)\n");
}

TEST_F(CodeRun, OfflineNoticeNamesTheLocalServerOrTheStatusPage) {
  struct Case {
    std::string api_url;
    std::string hint;
  };
  const Case cases[] = {
      {"http://localhost:1",
       "  \u2192 Server not running at http://localhost:1\n  \u2192 Start with: cd api && bin/dev\n"},
      {"http://127.0.0.1:1", "  \u2192 Check your connection or status at http://status.test/\n"},
  };
  home.set_env("VANTREL_STATUS_URL", "http://status.test/");
  for (const Case& c : cases) {
    // Set again for each row, so the address has to be read when the notice is printed and not
    // kept from the first call.
    home.set_env("VANTREL_API_URL", c.api_url);
    terminal.written.clear();
    // Calls the offline path directly, so there is no session run before it and the whole output
    // can be compared from its first blank line.
    run_offline(CodeFlags{}, AppError::network("connection refused"), seams);
    EXPECT_EQ(terminal.written, "\n~ API unavailable \u2014 starting in offline mode\n" + c.hint +
                                    "\n  Resource sync and telemetry are disabled for this session.\n"
                                    "\nStarting Claude...\n\nClaude session ended (code: 7)\n");
  }
}

TEST_F(CodeRun, UpdateOfferIsNeverAskedWhereNobodyCanAnswerIt) {
  struct Case {
    std::string name;
    bool prompt, quiet, yes, no_tui, stdin_terminal;
    std::string errors;  // the one line instead of the question
  };
  const std::string line = "i Update available: 0.2.3 \u2192 9.9.9 \u2014 run `vantrel update` when ready\n";
  // Each row takes away the chance to answer in its own way. The offer then shrinks to one line on
  // the error stream, keeping standard output clean for headless results, and quiet mode drops
  // that line too.
  const Case cases[] = {
      {"headless", true, false, false, false, true, line},
      {"headless quiet", true, true, false, false, true, ""},
      {"--yes", false, false, true, false, true, line},
      {"native without a terminal", false, false, false, true, false, line},
  };
  bool installed = false;
  seams.update = UpdateOffer{.check = [] { return std::optional<std::string>("9.9.9"); },
                             .perform =
                                 [&] {
                                   installed = true;
                                   return std::string("9.9.9");
                                 }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    terminal.written.clear();
    terminal.errors.clear();
    terminal.questions.clear();
    terminal.stdin_terminal = c.stdin_terminal;
    // Yes is scripted on purpose: a question asked by mistake would set `installed` and be caught
    // twice.
    terminal.answers = {true};  // would install, were it asked
    session_runs = 0;
    CodeFlags flags;
    if (c.prompt) flags.prompt = "hi";
    flags.quiet = c.quiet;
    flags.yes = c.yes;
    // The last row needs this flag: without it, a run with no terminal on standard input would be
    // refused before it got to the session.
    flags.no_tui = c.no_tui;
    run(flags, seams);
    EXPECT_TRUE(terminal.questions.empty());
    EXPECT_FALSE(installed);
    // The notice does not stop the launch; the session still runs once.
    EXPECT_EQ(session_runs, 1u);
    EXPECT_EQ(terminal.written, "");
    EXPECT_EQ(terminal.errors, c.errors);
  }
}

TEST_F(CodeRun, InterfaceWithoutATerminalStartsNothing) {
  for (const bool stdin_terminal : {false, true}) {
    terminal.stdin_terminal = stdin_terminal;
    // Exactly one of the two streams is a terminal in each round, which shows that the interface
    // needs both.
    terminal.stdout_terminal = !stdin_terminal;
    for (const bool no_auth : {false, true}) {
      CodeFlags flags;
      flags.no_auth = no_auth;
      try {
        run(flags, seams);
        ADD_FAILURE() << "not refused";
      } catch (const AppError& error) {
        EXPECT_EQ(error.kind(), Kind::Terminal);
        // The message must name both ways to run without a terminal.
        EXPECT_NE(error.message().find("--prompt"), std::string::npos) << error.message();
        EXPECT_NE(error.message().find("--no-tui"), std::string::npos) << error.message();
      }
    }
  }
  EXPECT_EQ(session_runs, 0u);
  EXPECT_TRUE(standalone.empty());
  // Nothing is printed even with `no_auth`, so the terminal check comes before the no-auth line
  // and before any session run.
  EXPECT_EQ(terminal.written, "");
}

TEST_F(CodeRun, UpdateOfferInstallsOnYesAndReportsAFailure) {
  terminal.answers = {true, true};
  int calls = 0;
  // The check reports a newer version each time, so both calls below ask and use up one scripted
  // yes each.
  seams.update = UpdateOffer{.check = [] { return std::optional<std::string>("9.9.9"); },
                             .perform = [&]() -> std::string {
                               // The first install succeeds and the second throws. `offer_update`
                               // must catch this and print it with a hint to retry, because a
                               // failed update may not stop the launch that follows.
                               if (++calls == 2) throw AppError::network("connection refused");
                               return "9.9.9";
                             }};
  offer_update(terminal, seams.update);
  offer_update(terminal, seams.update);
  EXPECT_NE(terminal.written.find("\u2192 Downloading...\n\u2713 Updated to 9.9.9 \u2014 restart vantrel to use new "
                                  "version\n\n"),
            std::string::npos)
      << terminal.written;
  EXPECT_NE(terminal.written.find("\u26a0 Update failed: "), std::string::npos) << terminal.written;
  EXPECT_TRUE(terminal.written.ends_with(" \u2014 run `vantrel update` to retry\n\n")) << terminal.written;
}

TEST_F(CodeRun, AFailingUpdateCheckIsIgnored) {
  // The return type has to be written out, since a lambda that only throws would be deduced to
  // return void. `perform` can stay empty because no version is ever offered.
  seams.update = UpdateOffer{.check = []() -> std::optional<std::string> { throw AppError::network("down"); }};
  run(CodeFlags{}, seams);
  EXPECT_EQ(session_runs, 1u);
  EXPECT_EQ(terminal.written, "");
}

TEST(CodeFlagsTest, OutputLevelFollowsQuietThenDebugThenVerbose) {
  struct Case {
    bool quiet, debug, verbose;
    std::uint8_t level;
  };
  // Each row switches off the strongest flag left. All three set give 0 because quiet wins, debug
  // with verbose gives 3, verbose alone gives 2, and no flag gives the normal level 1.
  for (const Case& c : {Case{true, true, true, 0}, Case{false, true, true, 3}, Case{false, false, true, 2},
                        Case{false, false, false, 1}}) {
    CodeFlags flags;
    flags.quiet = c.quiet;
    flags.debug = c.debug;
    flags.verbose = c.verbose;
    EXPECT_EQ(output_level(flags), c.level);
  }
}

TEST(CodeFlagsTest, SidecarRecordBecomesANativeLaunch) {
  Sidecar sidecar;
  // `resume` is an optional inside an optional: the outer one says that the flag was given, the
  // inner one holds the id. This value means resume without naming a session.
  sidecar.launch.resume = std::optional<std::string>{};
  // The sidecar record sets neither flag checked next: the conversion itself turns the interface
  // off, and the `true` passed here comes out as `debug`.
  const CodeFlags flags = into_code_flags(code_for_sidecar(sidecar), true);
  EXPECT_TRUE(flags.no_tui);
  EXPECT_TRUE(flags.debug);
  // The nested type is spelled out so that the expected value is a filled outer optional with an
  // empty inner one. A plain nullopt would mean that the flag was not given, and losing that
  // difference would start a new session.
  EXPECT_EQ(flags.resume, std::optional<std::optional<std::string>>(std::optional<std::string>{}));
  EXPECT_EQ(flags.output_format, "");
}

}  // namespace
}  // namespace vantrel::commands::code
