// Sign-in inside `code`: the expired-session offer, the immediate sign-in and the early-access
// notice, against the fake service with a controlled clock and console.

#include "commands/code/code_auth.hpp"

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

using services::AuthManager;

// The fixture's clock starts at this Unix time in seconds, so token expiries can be given relative
// to it: `start_time - 60` is a token that ran out a minute ago.
constexpr std::int64_t start_time = 1'700'000'000;

// Plain-text opening of the expired-session path, compared byte for byte by the tests that leave
// escapes off. Its blank lines at both ends count, because the tests append the rest of the
// expected output directly to it.
constexpr std::string_view expiry_lines =
    "\n"
    "~ Session expired\n"
    "\n"
    "  \u2192 Your vantrel session has expired and needs to be refreshed.\n"
    "\n";

// The code lives for 600 seconds with 5 seconds between polls. The fake sleep moves the clock
// instead of waiting, so a test can run through the whole lifetime at once.
constexpr std::string_view device_answer =
    R"({"device_code":"dev-1","user_code":"ABCD-1234","verification_uri":"https://x/verify",)"
    R"("verification_uri_complete":"https://x/verify?code=ABCD-1234","expires_in":600,"interval":5})";

// Member order matters here: `printed` and `questions` are references into `terminal`, so they
// have to be declared after it. The clock hooks capture `this` and read `now` at each call, so the
// time seen by the manager follows the fixture.
class CodeAuth : public ::testing::Test {
 protected:
  CodeAuth() {
    home.set_env("VANTREL_API_URL", fake.url());
    services::ApiClientOptions options;
    options.base_url = fake.url();
    options.debug_log = [](std::string_view, std::string_view) {};
    api = services::ApiClient::create(std::move(options));
    auth = std::make_shared<AuthManager>(
        api, AuthManager::Hooks{
                 .now_unix_seconds = [this] { return now; },
                 .sleep =
                     [this](std::chrono::milliseconds delay) {
                       // The cast drops fractions of a second: a 5000 ms delay adds 5, a 1500 ms
                       // delay adds 1, and one below 1000 ms adds nothing. A polling loop that
                       // slept for less than a second would therefore never reach its deadline
                       // under this clock.
                       now += std::chrono::duration_cast<std::chrono::seconds>(delay).count();
                     },
                 .log = [](std::string_view, std::string_view) {},
             });
  }

  // The terminal, its standard input a terminal or not, answering the question with `answer`;
  // it never opens a browser.
  output::RecordingTerminal& console(bool stdin_terminal, std::optional<bool> answer = std::nullopt) {
    terminal.stdin_terminal = stdin_terminal;
    // Replaces whatever was scripted before, so each call of `console` leaves exactly one answer.
    // An empty optional stands for a question that got no answer. Text already recorded is kept,
    // so a test that loops must clear it itself.
    terminal.answers = {answer};
    terminal.browser_opens = false;
    return terminal;
  }

  testing::TempHome home;
  testing::FakeService fake;
  std::int64_t now = start_time;
  std::shared_ptr<services::ApiClient> api;
  std::shared_ptr<AuthManager> auth;
  output::RecordingTerminal terminal;
  std::string& printed = terminal.written;
  std::vector<std::string>& questions = terminal.questions;
};

TEST_F(CodeAuth, ExpiredSessionWithoutTerminalGoesOnWithoutSync) {
  // Expired by 60 seconds but with a refresh token still present, so the checks below can tell
  // whether the stored sign-in was touched.
  auth->save_tokens({.access_token = "old-a", .refresh_token = "old-r", .expires_at = start_time - 60});

  // The scripted answer is yes although standard input is no terminal: were the question asked by
  // mistake, the sign-in would go ahead and the checks on questions and requests would fail.
  auto token = code_auth::handle_expired_session(*auth, console(false, true));

  EXPECT_FALSE(token);
  EXPECT_EQ(auth->get_refresh_token(), "old-r") << "the expired sign-in stays in the vault";
  EXPECT_EQ(printed, std::string(expiry_lines) +
                         "  \u2192 Run vantrel auth login to sign in\n"
                         "\n"
                         "Launching Claude without resource sync...\n");
  EXPECT_TRUE(questions.empty()) << "nothing is asked without a terminal";
  // No request at all also means that no refresh of the old token is tried on this path.
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(CodeAuth, DecliningOrUnansweredQuestionContinuesWithoutSync) {
  // A plain no and a missing answer must lead to the same output, so both run through the same
  // checks.
  for (std::optional<bool> answer : {std::optional<bool>(false), std::optional<bool>()}) {
    // Both rounds share one terminal; without clearing, the second would see the first one's text
    // and question too.
    printed.clear();
    questions.clear();
    EXPECT_FALSE(code_auth::handle_expired_session(*auth, console(true, answer)));
    EXPECT_EQ(questions, std::vector<std::string>{"Sign in again?"});
    EXPECT_EQ(printed, std::string(expiry_lines) +
                           "\n"
                           "\u2192 Continuing without sync...\n"
                           "\n"
                           "Launching Claude without resource sync...\n");
  }
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(CodeAuth, AcceptedSignInStoresTheTokenAndSaysSignedIn) {
  fake.on("POST", "/api/v1/auth/device").reply(200, std::string(device_answer));
  // The replies are used in order: the first poll is told to wait and the second gets the tokens,
  // which is why two token requests are expected below.
  fake.on("POST", "/api/v1/auth/token")
      .reply_error(401, "pending", "authorization_pending")
      .reply(200, R"({"access_token":"new-a","refresh_token":"new-r","expires_in":3600,"token_type":"Bearer"})");

  auto token = code_auth::handle_expired_session(*auth, console(true, true));

  ASSERT_EQ(token, "new-a");
  EXPECT_EQ(auth->get_access_token(), "new-a");
  EXPECT_EQ(auth->get_refresh_token(), "new-r");
  // The new token has to reach the shared client as well as the manager's store, or later calls
  // through `api` would go out without it.
  EXPECT_EQ(api->token(), "new-a");
  EXPECT_EQ(fake.count("POST", "/api/v1/auth/token"), 2u);
  EXPECT_NE(printed.find("\u2192 Opening browser...\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("  Code: ABCD-1234\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("Waiting for authorization...\n"), std::string::npos) << printed;
  EXPECT_TRUE(printed.ends_with("\n\u2713 Signed in\n")) << printed;
  // The line about running without sync belongs to the paths that end with no token, so it must be
  // absent after a successful sign-in.
  EXPECT_EQ(printed.find("Launching Claude without resource sync..."), std::string::npos);
}

TEST_F(CodeAuth, ExpiredDeviceCodeShowsTheFailureBlockAndGivesNoToken) {
  fake.on("POST", "/api/v1/auth/device").reply(200, std::string(device_answer));
  // This one reply serves every poll, so approval never comes. At 5 seconds a wait, the 600
  // seconds are used up after 120 waits, and the deadline ends the loop rather than an answer from
  // the service.
  fake.on("POST", "/api/v1/auth/token").reply_error(401, "pending", "authorization_pending");

  auto token = code_auth::handle_expired_session(*auth, console(true, true));

  EXPECT_FALSE(token);
  EXPECT_FALSE(auth->get_access_token());
  EXPECT_TRUE(
      printed.ends_with("\n\u2717 Authentication failed\n"
                        "\n"
                        "  Device code expired\n"
                        "\n"
                        "  \u2192 Run vantrel auth login to try again\n"
                        "\n"))
      << printed;
}

TEST_F(CodeAuth, SignInFailureOfTheDeviceRequestIsShownNotThrown) {
  fake.on("POST", "/api/v1/auth/device").reply(503, "");

  std::optional<std::string> token;
  // `token` is declared outside because the macro wraps its statement in a block of its own.
  // Calling `sign_in` directly skips the expiry text and the question, so the output starts with
  // the browser line.
  EXPECT_NO_THROW(token = code_auth::sign_in(*auth, console(true)));

  EXPECT_FALSE(token);
  EXPECT_TRUE(printed.starts_with("\n\u2192 Opening browser...\n\n\n\u2717 Authentication failed\n")) << printed;
  EXPECT_NE(printed.find("  \u2192 Try again in a few moments\n"), std::string::npos) << printed;
  // Without a device code there is nothing to poll for, so the failed first request must end the
  // sign-in.
  EXPECT_EQ(fake.count("POST", "/api/v1/auth/token"), 0u);
}

TEST_F(CodeAuth, EarlyAccessNoticeNamesTheConfiguredHost) {
  home.set_env("VANTREL_EARLY_ACCESS_HOST", "early.example.test");
  print_early_access_notice(console(false));
  EXPECT_EQ(printed,
            "\n"
            "\u2298 vantrel is in early access\n"
            "\n"
            "  \u2192 We're onboarding teams in batches. Visit early.example.test to request access.\n"
            "\n"
            "  \u2192 Already have access? Run: vantrel auth login\n"
            "\n");
}

TEST_F(CodeAuth, EarlyAccessNoticeColours) {
  home.set_env("VANTREL_EARLY_ACCESS_HOST", "early.example.test");
  output::RecordingTerminal& painted = console(false);
  // `painted` is the fixture's own terminal, so `printed` sees the coloured text. The flag must be
  // set before the call that prints.
  painted.look.escapes = true;
  print_early_access_notice(painted);
  // The symbol and the title are each wrapped in yellow (33) with a reset after both, so the space
  // between them stays unpainted. Below, 4;34 is underlined blue, 90 grey and 36 cyan.
  EXPECT_NE(printed.find("\x1b[33m\u2298\x1b[0m \x1b[33mvantrel is in early access\x1b[0m\n"), std::string::npos);
  EXPECT_NE(printed.find("Visit \x1b[4;34mearly.example.test\x1b[0m to request access."), std::string::npos) << printed;
  EXPECT_NE(printed.find("\x1b[90m\u2192\x1b[0m Already have access? Run: \x1b[36mvantrel auth login\x1b[0m"),
            std::string::npos);
}

TEST_F(CodeAuth, ExpiredSessionLinesAreColouredAndDimmed) {
  output::RecordingTerminal& painted = console(false);
  painted.look.escapes = true;
  code_auth::handle_expired_session(*auth, painted);
  EXPECT_NE(printed.find("\x1b[33m~\x1b[0m \x1b[33mSession expired\x1b[0m\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("Run \x1b[36mvantrel auth login\x1b[0m to sign in\n"), std::string::npos) << printed;
  // Code 2 dims the line, and the reset comes before the newline so that the style does not run on
  // into what is printed next.
  EXPECT_TRUE(printed.ends_with("\x1b[2mLaunching Claude without resource sync...\x1b[0m\n")) << printed;
}

}  // namespace
}  // namespace vantrel::commands::code
