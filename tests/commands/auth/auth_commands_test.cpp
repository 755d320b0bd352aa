// auth login, logout, status and whoami, run in process against the fake service.

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <sstream>
#include <variant>

#include "commands/auth/account_output.hpp"
#include "commands/auth/auth.hpp"
#include "commands/program/program.hpp"
#include "runtime/lazy_runtime.hpp"
#include "services/sign_in/sign_in_fixture.hpp"
#include "support/files.hpp"

namespace vantrel::commands::auth {
namespace {

using services::sign_in_test::kDeviceAnswer;
using services::sign_in_test::token_answer;
using services::sign_in_test::user_answer;

// Runs whole command lines through the program's parser and against a fake service. The inherited
// members tie it together: fake holds the answers and the requests made, printed collects the
// output, and now is the clock in seconds that a test moves by hand.
class AccountCommands : public services::sign_in_test::SignInFixture {
 protected:
  AccountCommands() {
    // The base of the address that a login prints for the browser.
    home.set_env("VANTREL_WEB_URL", "http://web.test");
    api->set_auth_manager(auth);  // as every command's connection has it
  }

  // The context of a command run: this fixture's terminal, service connection and clock.
  CommandContext context() {
    // Each connect hands out the same api and auth, so what one command stores or clears is there
    // for the next one in the test. The clock reads now at each call, so adding to it between two
    // runs is enough to let time pass.
    return CommandContext{.runtime = runtime,
                          .terminal = terminal,
                          .connect =
                              [this] {
                                return ServiceConnection{api, auth};
                              },
                          .now = [this] { return std::chrono::system_clock::time_point(std::chrono::seconds(now)); }};
  }

  // Parses the command line as the program does and runs what it names.
  void invoke(const std::string& line) {
    // Words are split at white space with no quoting, so an argument cannot contain a space.
    std::vector<std::string> arguments{"vantrel"};
    std::istringstream words(line);
    for (std::string word; words >> word;) arguments.push_back(word);
    ProgramParse parse = parse_program(arguments);
    // A failed ASSERT only leaves this function, and it needs a void return type, which is why the
    // output is fetched in run and not returned here.
    ASSERT_TRUE(std::holds_alternative<ProgramLine>(parse)) << line;
    // The path has to equal the whole line, so the lines used here are command words without
    // options or arguments.
    EXPECT_EQ(std::get<ProgramLine>(parse).invocation.path, line);
    CommandContext run_context = context();
    // An AppError from the command passes through to the caller; run lets it go on and fail the
    // test, failure_of catches it.
    std::get<ProgramLine>(parse).invocation.run(run_context);
  }

  // Runs a command and returns what it printed.
  std::string run(const std::string& line) {
    // Cleared first so that the result holds the output of this command alone.
    printed.clear();
    invoke(line);
    return printed;
  }

  // Returns the error that the command ends with. It does not clear printed, so a caller that
  // looks at the output must do that itself.
  AppError failure_of(const std::string& line) {
    try {
      invoke(line);
    } catch (const AppError& error) {
      return error;
    }
    // Marks the test as failed but does not stop it, so a placeholder error still has to be
    // returned.
    ADD_FAILURE() << "no error";
    return AppError::other("");
  }

  // Lists the names in the configuration directory, which must exist or the iterator throws. They
  // are sorted because directory order is unspecified.
  std::vector<std::string> config_files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(home.config_home() / "vantrel")) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Sets up a sign-in that succeeds on the third poll: two answers say the user has not confirmed
  // yet, then come access token a1 and refresh token r1 with a life of 7200 seconds.
  void serve_device_sign_in() {
    fake.on("POST", "/api/v1/auth/device").reply(200, kDeviceAnswer);
    fake.on("POST", "/api/v1/auth/token")
        .reply_error(401, "authorization_pending", "authorization_pending")
        .times(2)
        .reply(200, token_answer("a1", "r1", 7200));
  }

  runtime::LazyRuntime runtime{{.io_threads = 1, .blocking_threads = 1}};
};

TEST_F(AccountCommands, LoginThenStatusWhoamiAndLogout) {
  serve_device_sign_in();
  fake.on("GET", "/api/v1/auth/me").reply(200, user_answer("Ada Lovelace"));

  // The code holds a space and a slash, so it is shown as it is on the code line but
  // percent-encoded in the address, as %20 and %2F.
  EXPECT_EQ(run("auth login"),
            "\u2192 Starting authentication...\n"
            "\n"
            "  Code: AB 12/x\n"
            "  URL: http://web.test/auth/device-verify?code=AB%2012%2Fx\n"
            "\n"
            "\u2192 Open the URL above in your browser\n"
            "\n"
            "Waiting for authentication...\n"
            "\n"
            "\u2713 Authenticated\n"
            "\n"
            "  \u2192 Welcome, Ada Lovelace\n"
            "\n"
            "  \u2192 Run vantrel code to get started\n");
  // One wait for each of the three polls, the successful one included.
  EXPECT_EQ(sleeps, (std::vector<std::int64_t>{1, 1, 1}));
  EXPECT_EQ(fake.requests("GET", "/api/v1/auth/me")[0].header("Authorization"), "Bearer a1");

  // With a few seconds of the 7200 gone, less than two full hours remain, and the text rounds down
  // to 1.
  now += 3;
  EXPECT_EQ(run("auth status"),
            "\u2713 Authenticated\n"
            "\n"
            "  Email: ada@example.com\n"
            "  Name: Ada Lovelace\n"
            "  Role: admin\n"
            "  Token expires: in 1 hours\n"
            "  Auto-refresh: enabled\n");
  EXPECT_EQ(run("whoami"), "ada@example.com\nName: Ada Lovelace\nRole: admin\n");
  EXPECT_EQ(run("auth logout"), "\u2713 Logged out\n");
  // Logout removes the stored sign-in but leaves the lock file, so the next logout finds nobody
  // logged in.
  EXPECT_EQ(config_files(), std::vector<std::string>{"auth-dev.lock"});
  EXPECT_EQ(run("auth logout"), "\u2192 Not logged in\n");
}

TEST_F(AccountCommands, LoginWhileSignedInOnlyGreets) {
  sign_in(3600);
  fake.on("GET", "/api/v1/auth/me").reply(200, user_answer(std::nullopt));
  EXPECT_EQ(run("auth login"), "\u2713 Already authenticated as ada@example.com\n");
  // The stored token was accepted, so no device sign-in may be started.
  EXPECT_EQ(fake.count("POST", "/api/v1/auth/device"), 0u);
}

TEST_F(AccountCommands, LoginReplacesARejectedSignInAndWelcomesByEmailWithoutAName) {
  sign_in(3600);
  serve_device_sign_in();
  // The order matters: the first answer turns down the stored token, which starts the device
  // sign-in, and the second one serves the welcome with the new token.
  fake.on("GET", "/api/v1/auth/me").reply_error(401, "revoked").reply(200, user_answer(std::nullopt));
  const std::string printed_lines = run("auth login");
  // rfind with position 0 looks only at the start, so a result of 0 means the output begins with
  // this line.
  EXPECT_EQ(printed_lines.rfind("\u2192 Starting authentication...\n", 0), 0u) << printed_lines;
  EXPECT_NE(printed_lines.find("  \u2192 Welcome, ada@example.com\n"), std::string::npos);
  EXPECT_EQ(auth->get_access_token(), "a1");
  EXPECT_EQ(auth->get_refresh_token(), "r1");
}

TEST_F(AccountCommands, LoginKeepsTheSignInWhenTheServiceCannotAnswer) {
  sign_in(3600);
  // A 503 says nothing about the token, so login must fail without dropping it or starting a new
  // sign-in.
  fake.on("GET", "/api/v1/auth/me").reply_error(503, "maintenance");
  EXPECT_EQ(failure_of("auth login").kind(), AppError::Kind::ServerUnavailable);
  EXPECT_EQ(printed, "");
  EXPECT_EQ(auth->get_access_token(), "a1");
  EXPECT_EQ(fake.count("POST", "/api/v1/auth/device"), 0u);
}

TEST_F(AccountCommands, LoginFailsWithTheRefusedPoll) {
  fake.on("POST", "/api/v1/auth/device").reply(200, kDeviceAnswer);
  // Unlike authorization_pending, this answer ends the polling at once, and nothing is stored.
  fake.on("POST", "/api/v1/auth/token").reply_error(400, "access_denied");
  EXPECT_EQ(failure_of("auth login").message(), "API error (400): access_denied");
  EXPECT_EQ(auth->get_access_token(), std::nullopt);
}

TEST_F(AccountCommands, LogoutWithTheEnvironmentTokenSaysItStillCounts) {
  // Nothing is stored here, yet the answer is not "Not logged in", because the variable by itself
  // signs the user in and logout cannot unset it.
  home.set_env("VANTREL_TOKEN", "env-token");
  EXPECT_EQ(run("auth logout"), "\u2713 Logged out\n\n  \u2192 VANTREL_TOKEN still signs you in until it is unset\n");
}

TEST_F(AccountCommands, StatusWhenNobodyCanBeShown) {
  EXPECT_EQ(run("auth status"), "\u2717 Not authenticated\n\n  \u2192 Run vantrel auth login to login\n");

  fake.on("POST", "/api/v1/auth/refresh").reply_error(400, "invalid_grant");
  // The token ran out a second ago, so status depends on the refresh, which the service refuses.
  sign_in(-1);
  EXPECT_EQ(run("auth status"), "\u2717 Session expired\n\n  \u2192 Run vantrel auth login to re-authenticate\n");
  EXPECT_EQ(auth->get_access_token(), "a1");  // a refused refresh does not clear the vault

  // Takes the place of the earlier answer for this route. A 502 is an outage and not a refusal, so
  // the wording changes from an expired session to a failed connection.
  fake.on("POST", "/api/v1/auth/refresh").reply_error(502, "bad gateway");
  now += 60;  // past the minute in which the manager answers the refused token from memory
  EXPECT_EQ(run("auth status"), "\u2717 Cannot connect to vantrel\n\n  bad gateway\n");
}

TEST_F(AccountCommands, StatusEndsARejectedSignInButKeepsOneTheServiceCannotCheck) {
  // Without a refresh token a rejected call cannot be rescued, so the answers below decide the
  // outcome directly.
  sign_in(3600, std::nullopt);
  fake.on("GET", "/api/v1/auth/me").reply_error(429, "slow down", "", 7);
  EXPECT_EQ(run("auth status"), "\u2717 Cannot connect to vantrel\n\n  Rate limited \u2014 try again in 7s\n");
  EXPECT_EQ(auth->get_access_token(), "a1");

  // A 403 counts as a rejection just as a 401 does: the sign-in leaves both the vault and the
  // token held by the service client. The 429 before it left the vault alone.
  fake.on("GET", "/api/v1/auth/me").reply_error(403, "forbidden");
  EXPECT_EQ(run("auth status"), "\u2717 Session expired\n\n  \u2192 Run vantrel auth login to re-authenticate\n");
  EXPECT_EQ(auth->get_access_token(), std::nullopt);
  EXPECT_EQ(api->token(), std::nullopt);
}

TEST_F(AccountCommands, StatusWithoutNameOrRefreshTokenLeavesThoseRowsOut) {
  sign_in(119, std::nullopt);  // due for refresh, but there is no refresh token: still valid
  fake.on("GET", "/api/v1/auth/me").reply(200, user_answer(std::nullopt));
  EXPECT_EQ(run("auth status"),
            "\u2713 Authenticated\n"
            "\n"
            "  Email: ada@example.com\n"
            "  Role: admin\n"
            "  Token expires: in 1 minutes\n");
}

TEST_F(AccountCommands, StatusLeavesOutAnExpiryNoClockCanHold) {
  // The largest 64-bit count of seconds does not fit a clock that counts in finer units, so the
  // expiry row is dropped instead of showing an overflowed time. No refresh token is saved, so
  // that row is absent too.
  auth->save_tokens({.access_token = "a1", .expires_at = std::numeric_limits<std::int64_t>::max()});
  fake.on("GET", "/api/v1/auth/me").reply(200, user_answer(std::nullopt));
  EXPECT_EQ(run("auth status"), "\u2713 Authenticated\n\n  Email: ada@example.com\n  Role: admin\n");
}

TEST_F(AccountCommands, StatusWithTheEnvironmentToken) {
  home.set_env("VANTREL_TOKEN", "env-token");
  fake.on("GET", "/api/v1/auth/me").reply(200, user_answer("Ada"));
  // The variable carries no expiry or refresh token, so those rows do not appear.
  EXPECT_EQ(run("auth status"),
            "\u2713 Authenticated via VANTREL_TOKEN\n"
            "\n"
            "  Source: Environment variable\n"
            "  Email: ada@example.com\n"
            "  Name: Ada\n"
            "  Role: admin\n");
  EXPECT_EQ(fake.requests("GET", "/api/v1/auth/me")[0].header("Authorization"), "Bearer env-token");

  fake.on("GET", "/api/v1/auth/me").reply_error(401, "bad token");
  EXPECT_EQ(run("auth status"),
            "\u2713 Authenticated via VANTREL_TOKEN\n"
            "\n"
            "  Source: Environment variable\n"
            "\n"
            "\u2717 Token invalid - check VANTREL_TOKEN value\n");
}

TEST_F(AccountCommands, RemainingTimeWording) {
  struct Case {
    std::int64_t seconds;
    const char* text;
  };
  // Units are cut off, not rounded: 119 seconds is 1 minute and 7199 is 1 hour. Hours are the
  // largest unit, so 90000 seconds gives 25 hours, and a time already past reads like the last
  // minute.
  for (const Case& c :
       {Case{-30, "< 1 minute"}, Case{59, "< 1 minute"}, Case{60, "1 minutes"}, Case{119, "1 minutes"},
        Case{3599, "59 minutes"}, Case{3600, "1 hours"}, Case{7199, "1 hours"}, Case{90000, "25 hours"}}) {
    EXPECT_EQ(remaining_time_text(c.seconds), c.text) << c.seconds;
  }
}

TEST_F(AccountCommands, WhoamiSignedOutExpiredAndUnreachable) {
  EXPECT_EQ(run("whoami"), "Not authenticated\n\nRun vantrel auth login to login\n");

  sign_in(3600);
  // A 500 leaves the sign-in in place, so the same stored token can be used for the next run.
  fake.on("GET", "/api/v1/auth/me").reply_error(500, "boom");
  EXPECT_EQ(run("whoami"), "Cannot connect to vantrel\n\nboom\n");
  EXPECT_EQ(auth->get_access_token(), "a1");

  fake.on("GET", "/api/v1/auth/me").reply_error(401, "expired");
  EXPECT_EQ(run("whoami"), "Session expired\n\nRun vantrel auth login to re-authenticate\n");
  // The 401 before this ended the sign-in, so the second run reports no sign-in instead of an
  // expired one.
  EXPECT_EQ(run("whoami"), "Not authenticated\n\nRun vantrel auth login to login\n");
}

TEST_F(AccountCommands, ARejectedStoredTokenIsRefreshedOnceAndTheCallMadeAgain) {
  sign_in(3600);
  // The first call is rejected with a1; the client then refreshes to a2 and repeats the call,
  // which succeeds.
  fake.on("GET", "/api/v1/auth/me").reply_error(401, "token expired").reply(200, user_answer("Ada"));
  fake.on("POST", "/api/v1/auth/refresh").reply(200, token_answer("a2", "r2", 3600));
  EXPECT_EQ(run("whoami"), "ada@example.com\nName: Ada\nRole: admin\n");
  EXPECT_EQ(refresh_requests(), 1u);
  const auto calls = fake.requests("GET", "/api/v1/auth/me");
  // Stops the test here if the call was not repeated, since calls[1] would then be out of range.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].header("Authorization"), "Bearer a2");
  EXPECT_EQ(auth->get_access_token(), "a2");

  // The refreshed token turned down as well: the user is told, and the sign-in stays for a
  // fresh one (nothing speaks against its refresh token).
  fake.on("GET", "/api/v1/auth/me").reply_error(401, "no");
  // The refresh succeeds, but the repeated call gets the same 401, so the new tokens are stored
  // although the command reports an expired session.
  fake.on("POST", "/api/v1/auth/refresh").reply(200, token_answer("a3", "r3", 3600));
  EXPECT_EQ(run("auth status"), "\u2717 Session expired\n\n  \u2192 Run vantrel auth login to re-authenticate\n");
  EXPECT_EQ(auth->get_refresh_token(), "r3");
}

TEST_F(AccountCommands, ARefusedRefreshEndsTheSignInAfterOneRefreshRequest) {
  sign_in(3600);
  fake.on("GET", "/api/v1/auth/me").reply_error(401, "token expired");
  // Both the token and its refresh are turned down, which is what lets whoami clear the sign-in.
  fake.on("POST", "/api/v1/auth/refresh").reply_error(400, "invalid_grant");
  EXPECT_EQ(run("whoami"), "Session expired\n\nRun vantrel auth login to re-authenticate\n");
  EXPECT_EQ(refresh_requests(), 1u);  // the client's refresh after the 401; whoami does not send it again
  EXPECT_EQ(auth->get_access_token(), std::nullopt);

  // Out of reach during the refresh: nothing is ended.
  sign_in(3600);
  fake.on("POST", "/api/v1/auth/refresh").reply_error(503, "maintenance");
  // Moves past the minute in which a refused refresh is answered from memory; otherwise the 503
  // would not be reached. The profile route still answers 401 from above.
  now += 60;
  EXPECT_EQ(run("whoami"), "Cannot connect to vantrel\n\nmaintenance\n");
  EXPECT_EQ(auth->get_access_token(), "a1");
}

TEST_F(AccountCommands, ARejectedEnvironmentTokenNeverTouchesTheStoredSignIn) {
  sign_in(3600);
  // The whole file is kept for comparison, so a rewrite that changed any byte would show up.
  const std::string vault_before = testing::read_file(auth->vault_path());
  home.set_env("VANTREL_TOKEN", "stale");
  fake.on("GET", "/api/v1/auth/me").reply_error(401, "invalid token");
  // This refresh would succeed if it were sent, so the count of 0 below shows that it was not
  // tried for an environment token.
  fake.on("POST", "/api/v1/auth/refresh").reply(200, token_answer("a2", "r2", 3600));

  EXPECT_EQ(run("whoami"), "Token invalid - check VANTREL_TOKEN value\n");
  // whoami and status print the rejection, but login ends with an error, because a new sign-in
  // would not help while the variable is set.
  const AppError login = failure_of("auth login");
  EXPECT_EQ(login.message(),
            "The token in VANTREL_TOKEN was rejected\n\n"
            "  Check its value, or unset VANTREL_TOKEN to sign in with vantrel auth login");
  EXPECT_EQ(run("auth status"),
            "\u2713 Authenticated via VANTREL_TOKEN\n\n  Source: Environment variable\n\n"
            "\u2717 Token invalid - check VANTREL_TOKEN value\n");

  EXPECT_EQ(testing::read_file(auth->vault_path()), vault_before);
  EXPECT_EQ(refresh_requests(), 0u);
  EXPECT_EQ(fake.count("POST", "/api/v1/auth/device"), 0u);
  // With the variable gone the stored token counts again, unchanged.
  home.unset_env("VANTREL_TOKEN");
  EXPECT_EQ(auth->get_access_token(), "a1");
}

TEST_F(AccountCommands, AnAnswerThatCameBackIsToldAsItIsNotAsNoConnection) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string message;
  };
  // In each case the service did answer, so the message must tell what came back. The last one is
  // only the start of the text, as the decoder adds its own detail, and that is why the check
  // below compares prefixes.
  const std::vector<Case> cases = {
      {"not found", 404, "", "API error (404): Empty response from server"},
      {"redirect", 302, "", "API error (302): Empty response from server"},
      {"not the record", 200, "<html>hello</html>", "Failed to decode API response: "},
  };
  for (const char* command : {"whoami", "auth status", "auth login"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(command) + ": " + c.name);
      // Signs in afresh for each of the nine runs, so that no run depends on what the one before
      // left behind.
      sign_in(3600);
      fake.on("GET", "/api/v1/auth/me").reply(c.status, c.body);
      printed.clear();
      const AppError error = failure_of(command);
      EXPECT_EQ(error.message().rfind(c.message, 0), 0u) << error.message();
      EXPECT_EQ(printed.find("Cannot connect"), std::string::npos) << printed;
      EXPECT_EQ(auth->get_access_token(), "a1");
    }
  }
}

TEST_F(AccountCommands, AKeyFileOthersMayReadIsReportedAndLogoutStillRemovesIt) {
  sign_in(3600);
  // Done after the sign-in, because the key file has to exist by then. Mode 0644 lets group and
  // others read it.
  std::filesystem::permissions(auth->key_path(), std::filesystem::perms(0644));
  const std::string insecure =
      "Storage error: Key file has insecure permissions 644, expected 600 or 400. Run: chmod 600 " +
      auth->key_path().string();
  // These three need the stored token, so they stop with the storage error and do not report a
  // missing sign-in.
  for (const char* command : {"whoami", "auth status", "auth login"}) {
    EXPECT_EQ(failure_of(command).message(), insecure) << command;
  }
  // Logout gets by without a usable key file, so the user can clear this state without repairing
  // the permissions first.
  EXPECT_EQ(run("auth logout"), "\u2713 Logged out\n");
  EXPECT_EQ(config_files(), std::vector<std::string>{"auth-dev.lock"});
}

}  // namespace
}  // namespace vantrel::commands::auth
