// The interactive sign-in: the code display, the failure block, the offer and the guard.

#include "services/sign_in/onboarding.hpp"

#include <gtest/gtest.h>

#include "sign_in_fixture.hpp"

namespace vantrel::services {
namespace {

using sign_in_test::kDeviceAnswer;
using sign_in_test::token_answer;
using types::api::AuthDeviceResponse;

// The user code holds a space and a slash, so an address built from it needs percent-encoding.
// Passing `complete` supplies a ready address, which is shown in place of the built one.
AuthDeviceResponse device(std::optional<std::string> complete = std::nullopt) {
  return {.device_code = "dev-1",
          .user_code = "AB 12/x",
          .verification_uri = "v",
          .verification_uri_complete = std::move(complete),
          .expires_in = 900,
          .interval = 1};
}

class Onboarding : public sign_in_test::SignInFixture {
 protected:
  // The trailing slash is deliberate: the addresses expected below have a single slash before
  // `auth`.
  Onboarding() { home.set_env("VANTREL_WEB_URL", "http://web.test/"); }

  // Catches AppError only, so an exception of another type still reaches the test framework. An
  // action that does not throw fails the test, and the returned kind is then just a filler.
  AppError::Kind failure_of(const std::function<void()>& action) {
    try {
      action();
    } catch (const AppError& error) {
      return error.kind();
    }
    ADD_FAILURE() << "no error";
    return AppError::Kind::Other;
  }
};

TEST_F(Onboarding, ShowsTheCodeAndOpensTheBuiltAddressOnATerminal) {
  // Both streams must be terminals before a browser is tried; the next test turns off one at a
  // time.
  stdin_terminal = stdout_terminal = true;
  onboarding::show_device_code(terminal, device(),
                               {.grey_arrow = true, .waiting_line = "Waiting for authorization..."});
  // In the address the space becomes %20 and the slash %2F, while the Code line keeps the code as
  // the user has to read it.
  const std::string address = "http://web.test/auth/device-verify?code=AB%2012%2Fx";
  EXPECT_EQ(opened, std::vector<std::string>{address});
  EXPECT_EQ(printed,
            "  Code: AB 12/x\n"
            "  URL: " +
                address +
                "\n"
                "\n"
                "\u2192 Browser opened\n"
                "\n"
                "Waiting for authorization...\n");
}

TEST_F(Onboarding, OtherwiseAsksTheUserToOpenTheAddress) {
  struct Case {
    bool stdin_terminal, stdout_terminal, opens;
    std::size_t attempts;
  };
  // With either stream not a terminal, no opening is attempted even though it would work. With
  // both, one attempt is made and fails. All three cases must print the same request to open the
  // address by hand.
  for (const Case& c : {Case{true, false, true, 0}, Case{false, true, true, 0}, Case{true, true, false, 1}}) {
    // `printed` and `opened` refer to the terminal's own records, which grow with each call, so
    // they are emptied for each case.
    printed.clear();
    opened.clear();
    stdin_terminal = c.stdin_terminal;
    stdout_terminal = c.stdout_terminal;
    browser_opens = c.opens;
    onboarding::show_device_code(terminal, device("https://elsewhere.test/go?c=1"),
                                 {.grey_arrow = false, .waiting_line = "Waiting for authentication..."});
    EXPECT_EQ(opened.size(), c.attempts);
    EXPECT_EQ(printed,
              "  Code: AB 12/x\n"
              "  URL: https://elsewhere.test/go?c=1\n"
              "\n"
              "\u2192 Open the URL above in your browser\n"
              "\n"
              "Waiting for authentication...\n");
  }
}

TEST_F(Onboarding, ServiceTextReachesTheTerminalWithoutControlCharacters) {
  // Only the escape and bell characters are dropped. The printable rest of the sequence,
  // `]0;pwned`, stays as plain text, where it can no longer set a window title.
  onboarding::show_device_code(terminal, device("https://w.test/\x1b]0;pwned\x07"), {.waiting_line = "w"});
  EXPECT_EQ(printed.find('\x1b'), std::string::npos);
  EXPECT_NE(printed.find("URL: https://w.test/]0;pwned\n"), std::string::npos);
}

TEST_F(Onboarding, FailureBlockShowsEveryLineOfTheFriendlyMessageAndHintsForTransientErrors) {
  // The friendly message has several lines and each is indented by two spaces, the empty one too,
  // hence the line of two blanks. A network error is transient, which adds the hint to try again.
  onboarding::print_failure_block(terminal, AppError::network("Failed to connect: connection refused"));
  EXPECT_EQ(printed,
            "\n"
            "\u2717 Authentication failed\n"
            "\n"
            "  Connection refused\n"
            "  \n"
            "    Cannot reach the vantrel API. Is the server running?\n"
            "\n"
            "  \u2192 Try again in a few moments\n"
            "  \u2192 Run vantrel auth login to try again\n"
            "\n");
  printed.clear();
  onboarding::print_failure_block(terminal, AppError::other("Device code expired"));
  EXPECT_EQ(printed,
            "\n\u2717 Authentication failed\n\n  Device code expired\n\n  \u2192 Run vantrel auth login to "
            "try again\n\n");
}

TEST_F(Onboarding, TransientErrors) {
  EXPECT_TRUE(onboarding::is_transient(AppError::rate_limited(3)));
  EXPECT_TRUE(onboarding::is_transient(AppError::server_unavailable(500, "x")));
  EXPECT_TRUE(onboarding::is_transient(AppError::upload("x")));
  // For an Api error the status decides, 503 being transient and 500 not. The kind matters as
  // well: the same 500 is transient as a server_unavailable error.
  EXPECT_TRUE(onboarding::is_transient(AppError::api(503, "x")));
  EXPECT_FALSE(onboarding::is_transient(AppError::api(500, "x")));
  EXPECT_FALSE(onboarding::is_transient(AppError::api(400, "x")));
  EXPECT_FALSE(onboarding::is_transient(AppError::auth_expired()));
}

TEST_F(Onboarding, DecliningTheOfferCancelsQuietly) {
  answers = {false};
  // The second argument tells whether a session has expired; it selects the introduction, the
  // question and whether the closing tip appears.
  EXPECT_EQ(failure_of([&] { onboarding::prompt_sign_in(*auth, false, terminal); }), AppError::Kind::Cancelled);
  EXPECT_EQ(questions, std::vector<std::string>{"Sign in?"});
  EXPECT_EQ(printed,
            "\n"
            "Sign in to sync your team's agents\n"
            "\n"
            "  \u2022 Share configs across your team\n"
            "  \u2022 Track what's working\n"
            "  \u2022 A/B test before shipping\n"
            "\n"
            "\n"
            "\u2192 Continuing without sync...\n"
            "  Tip: Run vantrel auth login anytime to sign in\n");

  printed.clear();  // no answer at all counts as declining; an expired session gets no tip
  EXPECT_EQ(failure_of([&] { onboarding::prompt_sign_in(*auth, true, terminal); }), AppError::Kind::Cancelled);
  EXPECT_EQ(questions.back(), "Sign in again?");
  EXPECT_EQ(printed,
            "\n"
            "~ Session expired\n"
            "\n"
            "  \u2192 Your vantrel session has expired and needs to be refreshed.\n"
            "\n"
            "\n"
            "\u2192 Continuing without sync...\n");
  // Neither declined offer may contact the service.
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(Onboarding, AcceptingSignsInAndStoresTheToken) {
  answers = {true};
  fake.on("POST", "/api/v1/auth/device").reply(200, kDeviceAnswer);
  // The pending reply forces a second poll, so the whole wait runs here; its sleeps only move the
  // fixture's clock and take no real time.
  fake.on("POST", "/api/v1/auth/token")
      .reply_error(401, "authorization_pending", "authorization_pending")
      .reply(200, token_answer("a7", "r7", 3600));
  EXPECT_EQ(onboarding::prompt_sign_in(*auth, true, terminal), "a7");
  EXPECT_EQ(auth->get_access_token(), "a7");
  EXPECT_EQ(api->token(), "a7");
  // Only the end of the output is compared, since the expired-session introduction comes before
  // it. The terminal flags keep their defaults, so the user is asked to open the address.
  const std::string expected_tail =
      "\n"
      "\u2192 Opening browser...\n"
      "\n"
      "  Code: AB 12/x\n"
      "  URL: http://web.test/auth/device-verify?code=AB%2012%2Fx\n"
      "\n"
      "\u2192 Open the URL above in your browser\n"
      "\n"
      "Waiting for authorization...\n"
      "\n"
      "\u2713 Signed in\n";
  // A shorter output would make the unsigned subtraction below wrap and `substr` throw, so the
  // test stops here instead.
  ASSERT_GE(printed.size(), expected_tail.size());
  EXPECT_EQ(printed.substr(printed.size() - expected_tail.size()), expected_tail);
}

TEST_F(Onboarding, FailedSignInShowsTheBlockAndCancels) {
  answers = {true};
  fake.on("POST", "/api/v1/auth/device").reply_error(400, "device flow disabled");
  // The service's error does not reach the caller: its text goes into the printed block and the
  // caller sees Cancelled, just as after declining.
  EXPECT_EQ(failure_of([&] { onboarding::prompt_sign_in(*auth, false, terminal); }), AppError::Kind::Cancelled);
  EXPECT_NE(printed.find("\u2717 Authentication failed\n\n  device flow disabled\n"), std::string::npos) << printed;
  EXPECT_EQ(auth->get_access_token(), std::nullopt);

  printed.clear();
  // Called directly, the sign-in reports the same failure as an empty result rather than an
  // exception.
  EXPECT_EQ(onboarding::sign_in_with_browser(*auth, terminal), std::nullopt);
  EXPECT_NE(printed.find("Authentication failed"), std::string::npos);
}

TEST_F(Onboarding, EnsureAuthenticatedUsesAValidTokenAndSetsItOnTheClient) {
  // `sign_in` clears the client's token after saving, so finding `a1` on the client afterwards
  // proves that ensure_authenticated put it there.
  sign_in(3600);
  EXPECT_EQ(onboarding::ensure_authenticated(*auth, terminal), "a1");
  EXPECT_EQ(api->token(), "a1");
  EXPECT_EQ(printed, "");
}

TEST_F(Onboarding, EnsureAuthenticatedWithoutATerminalFailsWithoutAsking) {
  // Nothing is stored yet, which gives NotAuthenticated; the expired session below gives
  // AuthExpired once its refresh is refused.
  EXPECT_EQ(failure_of([&] { onboarding::ensure_authenticated(*auth, terminal); }), AppError::Kind::NotAuthenticated);

  fake.on("POST", "/api/v1/auth/refresh").reply_error(401, "revoked");
  sign_in(-60);
  EXPECT_EQ(failure_of([&] { onboarding::ensure_authenticated(*auth, terminal); }), AppError::Kind::AuthExpired);
  EXPECT_TRUE(logged("[AUTH] Auth expired: Session expired. Please sign in again."));
  EXPECT_TRUE(questions.empty());
  EXPECT_EQ(printed, "");
}

TEST_F(Onboarding, EnsureAuthenticatedReportsAnUnreachableService) {
  // The token ran out 60 s ago, so a refresh is needed, and the stopped service refuses the
  // connection. That must be told apart from an expired session.
  sign_in(-60);
  fake.stop();
  try {
    onboarding::ensure_authenticated(*auth, terminal);
    FAIL() << "no error";
  } catch (const AppError& error) {
    EXPECT_EQ(error.kind(), AppError::Kind::ConnectionFailed);
    EXPECT_EQ(error.base_url(), fake.url());
    // The first letter is left out so that either capitalisation matches.
    EXPECT_NE(error.detail().find("onnection refused"), std::string::npos) << error.detail();
  }
}

TEST_F(Onboarding, EnsureAuthenticatedOffersSignInOnATerminal) {
  // Standard input alone is enough for asking the question, unlike opening a browser, which needs
  // both streams.
  stdin_terminal = true;
  answers = {false};
  EXPECT_EQ(failure_of([&] { onboarding::ensure_authenticated(*auth, terminal); }), AppError::Kind::Cancelled);
  EXPECT_EQ(questions, std::vector<std::string>{"Sign in?"});

  // A refresh refused with 400 also counts as an expired session, so the second offer asks to sign
  // in again.
  fake.on("POST", "/api/v1/auth/refresh").reply_error(400, "invalid_grant");
  sign_in(-60);
  answers = {false};
  EXPECT_EQ(failure_of([&] { onboarding::ensure_authenticated(*auth, terminal); }), AppError::Kind::Cancelled);
  EXPECT_EQ(questions.back(), "Sign in again?");
}

}  // namespace
}  // namespace vantrel::services
