// The sign-in manager's token checks and its refresh exchange.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "errors/app_error.hpp"
#include "services/client/sign_in_endpoints.hpp"
#include "sign_in_fixture.hpp"

namespace vantrel::services {
namespace {

using sign_in_test::token_answer;
using Kind = TokenRefreshResult::Kind;

// Checks when a stored token counts as due, what one refresh exchange sends and stores, and how
// its failures reach the caller. Expiry is driven by moving the fixture's `now` instead of
// waiting. get_valid_token first decides whether an exchange is due, refresh_tokens goes for the
// exchange whatever time is left, and a 401 on an ordinary request leads there through the manager
// installed on the client. The later tests put several managers or an outside change on one vault,
// where the lock and a second look at the stored tokens decide whose tokens stay.
class TokenRefresh : public sign_in_test::SignInFixture {
 protected:
  // Another process's sign-in manager over the same vault: its own client and lock file handle.
  std::shared_ptr<AuthManager> other_process() {
    ApiClientOptions options;
    options.base_url = fake.url();
    return std::make_shared<AuthManager>(ApiClient::create(std::move(options)), hooks());
  }
};

TEST_F(TokenRefresh, EnvironmentTokenWinsWithoutReadingOrRefreshing) {
  sign_in(-10);  // an expired vault token, which the environment token overrides
  home.set_env("VANTREL_TOKEN", "env-token");
  EXPECT_FALSE(auth->needs_refresh());
  EXPECT_TRUE(auth->is_token_valid());
  TokenRefreshResult result = auth->get_valid_token();
  EXPECT_EQ(result.kind(), Kind::Success);
  EXPECT_EQ(result.token(), "env-token");
  EXPECT_EQ(api->token(), std::nullopt);  // only a refreshed token is put on the client
  // get_valid_token only returned the environment token; apply_token is the call that puts it on
  // the client, so the same check now finds it.
  EXPECT_TRUE(auth->apply_token());
  EXPECT_EQ(api->token(), "env-token");
  EXPECT_EQ(refresh_requests(), 0u);
}

// An empty vault is an ordinary result, not an exception: both entry points answer NoRefreshToken,
// and nothing is sent.
TEST_F(TokenRefresh, NobodySignedIn) {
  EXPECT_EQ(auth->get_valid_token().kind(), Kind::NoRefreshToken);
  EXPECT_FALSE(auth->apply_token());
  EXPECT_EQ(api->token(), std::nullopt);
  EXPECT_EQ(auth->refresh_tokens().kind(), Kind::NoRefreshToken);
  EXPECT_TRUE(logged("[REFRESH] no refresh token available in vault, skipping refresh"));
  EXPECT_EQ(refresh_requests(), 0u);
}

// The limit is inclusive: with 301 seconds left a1 is returned as it is, with 300 it is exchanged
// for a2. An expired token (-5) takes the same path as one that is merely due.
TEST_F(TokenRefresh, RefreshesWhenAtMostThreeHundredSecondsAreLeft) {
  struct Case {
    std::int64_t seconds_left;
    bool exchanges;
  };
  for (const Case& c : {Case{301, false}, Case{300, true}, Case{-5, true}}) {
    SCOPED_TRACE(c.seconds_left);
    // Requests are counted per case. Without this the third case would also count the second one's
    // exchange and see 2 instead of 1.
    fake.clear_requests();
    fake.on("POST", "/api/v1/auth/refresh").reply(200, token_answer("a2", "r2", 3600));
    sign_in(c.seconds_left);
    EXPECT_EQ(auth->needs_refresh(), c.exchanges);
    TokenRefreshResult result = auth->get_valid_token();
    ASSERT_EQ(result.kind(), Kind::Success);
    EXPECT_EQ(result.token(), c.exchanges ? "a2" : "a1");
    EXPECT_EQ(refresh_requests(), c.exchanges ? 1u : 0u);
    // The case without an exchange runs first, while no refreshed token has yet been put on the
    // shared client.
    EXPECT_EQ(api->token(), c.exchanges ? std::optional<std::string>("a2") : std::nullopt);
    if (c.exchanges) {
      // The answer gives a lifetime of 3600 seconds; what is stored is the moment of expiry,
      // counted from the manager's clock.
      EXPECT_EQ(auth->token_expires_at(), now + 3600);
    }
  }
}

TEST_F(TokenRefresh, StoredExpiryThatIsNotANumberCountsAsNone) {
  sign_in(3600);
  LoadedVault vault = auth->load_vault();
  // The field is overwritten in the record itself because save_tokens takes the expiry as a number
  // and could not store this text.
  vault.record.set("expires_at", "tomorrow", vault.keys);
  auth->save_vault(vault.record);
  // An expiry that cannot be read is no proof of validity, so the token counts as invalid and due,
  // although 3600 seconds had been stored before.
  EXPECT_FALSE(auth->is_token_valid());
  EXPECT_TRUE(auth->needs_refresh());
}

TEST_F(TokenRefresh, ExchangeSendsOnlyTheRefreshTokenAndKeepsItWhenTheAnswerHasNone) {
  sign_in(100);
  // Gives the client a token that an ordinary request would send, so the missing Authorization
  // header below shows that the exchange leaves it out.
  api->set_token("stale");
  // The answer carries no refresh token. r1 has to survive the save, or the next refresh would
  // have nothing to send.
  fake.on("POST", "/api/v1/auth/refresh").reply(200, token_answer("a2", std::nullopt, 7200));
  TokenRefreshResult result = auth->refresh_tokens();
  ASSERT_EQ(result.kind(), Kind::Success);
  EXPECT_EQ(result.token(), "a2");

  ASSERT_EQ(refresh_requests(), 1u);
  const auto request = fake.requests("POST", "/api/v1/auth/refresh")[0];
  EXPECT_EQ(request.body, R"({"refresh_token":"r1"})");
  EXPECT_EQ(request.header("Authorization"), std::nullopt);
  EXPECT_EQ(auth->get_access_token(), "a2");
  EXPECT_EQ(auth->get_refresh_token(), "r1");
  EXPECT_EQ(auth->token_expires_at(), now + 7200);
  // Storing the new tokens must leave the other fields of the record as they were at sign-in.
  EXPECT_EQ(auth->get_user_email(), "ada@example.com");
  EXPECT_EQ(api->token(), "a2");
}

// One answer of the service and the result it must become. 400, 401 and 403 mean the refresh token
// was turned down (AuthError); 429 and 503 say nothing about the token and become ConnectionError.
// The message is the service's own text, except that a 401, an empty body and the rate limit get
// wording of their own.
struct FailureCase {
  const char* name;
  int status;
  std::string body;
  Kind kind;
  std::string message;
};

TEST_F(TokenRefresh, FailedExchangeIsClassifiedAndLeavesTheVaultAlone) {
  const std::string expired_message = AppError::auth_expired().message();
  const std::vector<FailureCase> cases = {
      {"refused", 400, vantrel::testing::FakeService::error_body("invalid refresh token"), Kind::AuthError,
       "invalid refresh token"},
      {"rejected", 401, vantrel::testing::FakeService::error_body("expired"), Kind::AuthError, expired_message},
      {"forbidden", 403, "", Kind::AuthError, "Empty response from server"},
      {"rate limited", 429, "", Kind::ConnectionError, "Rate limited \u2014 try again in 20s"},
      {"server", 503, vantrel::testing::FakeService::error_body("down"), Kind::ConnectionError, "down"},
  };
  // Installed on its client, the manager must not start a second exchange after the 401.
  api->set_auth_manager(auth);
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    now += 60;  // past the minute in which a failed refresh token is not sent again
    fake.clear_requests();
    fake.on("POST", "/api/v1/auth/refresh").reply(c.status, c.body);
    sign_in(100);
    TokenRefreshResult result = auth->refresh_tokens();
    EXPECT_EQ(result.kind(), c.kind);
    EXPECT_EQ(result.message(), c.message);
    EXPECT_EQ(refresh_requests(), 1u);
    // A failure writes nothing to the vault, so a later attempt still has r1 to send, and the
    // client is given no token.
    EXPECT_EQ(auth->get_access_token(), "a1");
    EXPECT_EQ(auth->get_refresh_token(), "r1");
    EXPECT_EQ(api->token(), std::nullopt);
  }
  // The "rejected" case would have logged this line if the exchange's own 401 went through the
  // client's handling of unauthorized answers.
  EXPECT_FALSE(logged("[API] 401 received, attempting token refresh..."));
}

TEST_F(TokenRefresh, AnAnswerThatDoesNotReadIsNoConnectionProblem) {
  // The service did answer: what came back is told, not "cannot connect".
  sign_in(100);
  // The status is 200 but `expires_in` is missing, so the failure comes from decoding the body,
  // not from the status or the connection.
  fake.on("POST", "/api/v1/auth/refresh").reply(200, R"({"access_token":"a2"})");
  TokenRefreshResult result = auth->refresh_tokens();
  EXPECT_EQ(result.kind(), Kind::AuthError);
  // rfind with position 0 matches only at the start, so this is a prefix test; whatever the
  // decoder adds after the field name is left open.
  EXPECT_EQ(result.message().rfind("Failed to decode API response: missing field `expires_in`", 0), 0u)
      << result.message();
  EXPECT_TRUE(logged("[ERROR] [REFRESH] Token refresh failed: " + result.message()));
  EXPECT_EQ(auth->get_access_token(), "a1");
}

TEST_F(TokenRefresh, RefusedRefreshKeepsAValidTokenAndEndsAnExpiredOne) {
  fake.on("POST", "/api/v1/auth/refresh").reply_error(400, "invalid_grant");
  // With 120 seconds left the token is due, so the exchange is tried and refused. The old token
  // still works, so the refusal is hidden and a1 is returned as Success.
  sign_in(120);
  TokenRefreshResult still_valid = auth->get_valid_token();
  EXPECT_EQ(still_valid.kind(), Kind::Success);
  EXPECT_EQ(still_valid.token(), "a1");

  // The token expired at the old `now` plus 120, so it is now one second past its end and can no
  // longer stand in. The caller then gets the fixed sign-in message instead of the service's
  // "invalid_grant".
  now += 121;
  TokenRefreshResult expired = auth->get_valid_token();
  EXPECT_EQ(expired.kind(), Kind::AuthError);
  EXPECT_EQ(expired.message(), "Session expired. Please sign in again.");

  sign_in(-1, std::nullopt);  // no refresh token at all: the same answer after expiry
  // Clearing first makes sure that no earlier refresh token is in the vault when a1 is stored
  // without one.
  auth->clear_tokens();
  auth->save_tokens({.access_token = "a1", .expires_at = now - 1});
  EXPECT_EQ(auth->get_valid_token().message(), "Session expired. Please sign in again.");
}

TEST_F(TokenRefresh, UnreachableServiceKeepsAValidTokenAndReportsAnExpiredOne) {
  // Stopped before the first request, so the exchange fails while connecting and no status ever
  // comes back.
  fake.stop();
  sign_in(120);
  TokenRefreshResult still_valid = auth->get_valid_token();
  EXPECT_EQ(still_valid.kind(), Kind::Success);
  EXPECT_EQ(still_valid.token(), "a1");
  EXPECT_TRUE(logged("[AUTH] API unreachable but token still valid, continuing"));

  now += 121;
  // Same clock step as for a refused refresh, but another kind: nobody turned the refresh token
  // down, so the user is not told to sign in again.
  TokenRefreshResult expired = auth->get_valid_token();
  EXPECT_EQ(expired.kind(), Kind::ConnectionError);
  // The first letter is left out so that both "Connection refused" and "connection refused" match.
  EXPECT_NE(expired.message().find("onnection refused"), std::string::npos) << expired.message();
}

TEST_F(TokenRefresh, ConcurrentUnauthorizedAnswersStartExactlyOneExchange) {
  sign_in(3600);
  ASSERT_TRUE(auth->apply_token());
  api->set_auth_manager(auth);
  // The first two requests get a 401 and the third gets the 200. The delay holds the 401s back so
  // that both requests are under way before either is answered.
  fake.on("GET", "/api/v1/things")
      .reply_error(401, "token expired")
      .delay(std::chrono::milliseconds(50))
      .times(2)
      .reply(200, R"({"ok":true})");
  fake.on("POST", "/api/v1/auth/refresh")
      .reply(200, token_answer("a2", "r2", 3600))
      .delay(std::chrono::milliseconds(50));

  // Preset to Other, so a request that does not throw leaves a value the comparison below rejects.
  // Each thread writes only its own slot, which needs no lock.
  std::vector<AppError::Kind> failures(2, AppError::Kind::Other);
  std::vector<std::thread> requests;
  for (int i = 0; i < 2; ++i) {
    requests.emplace_back([&, i] {
      try {
        api->get<nlohmann::json>("/things");
      } catch (const AppError& error) {
        failures[i] = error.kind();
      }
    });
  }
  for (std::thread& request : requests) request.join();

  // The refresh does not rescue the requests that set it off: both callers still get AuthExpired,
  // and only the next request uses a2.
  EXPECT_EQ(failures, std::vector<AppError::Kind>(2, AppError::Kind::AuthExpired));
  EXPECT_EQ(refresh_requests(), 1u);
  // Whichever 401 is handled second finds that a refresh has already been started and does not
  // start another.
  EXPECT_TRUE(logged("[API] 401 received, refresh cooldown active \u2014 skipping"));
  EXPECT_TRUE(logged("[API] token refreshed, next request will use new token"));
  api->get<nlohmann::json>("/things");
  EXPECT_EQ(fake.requests("GET", "/api/v1/things").back().header("Authorization"), "Bearer a2");
}

TEST_F(TokenRefresh, FailedExchangeAfterUnauthorizedIsLoggedWithItsDiagnostic) {
  sign_in(3600);
  api->set_auth_manager(auth);
  fake.on("POST", "/api/v1/auth/refresh").reply_error(400, "bad \"grant\"");
  // The argument is the token that was rejected. The vault still holds that same a1, so there is
  // no newer one to take and the exchange is really sent.
  TokenRefreshOutcome outcome = auth->refresh_after_unauthorized("a1");
  EXPECT_EQ(outcome.access_token, std::nullopt);
  // The diagnostic is the kind with its message in quotes, and quotes inside the message are
  // escaped.
  EXPECT_EQ(outcome.failure, R"(AuthError("bad \"grant\""))");
  EXPECT_EQ(TokenRefreshResult::no_refresh_token().diagnostic(), "NoRefreshToken");
  // Diagnostics are meant for the log, so the one of a success must not contain the token.
  EXPECT_EQ(TokenRefreshResult::success("secret").diagnostic().find("secret"), std::string::npos);
}

TEST_F(TokenRefresh, ManyProcessesWithADueTokenSendOneExchangeAndAllUseItsTokens) {
  sign_in(100);
  // The delay keeps the first exchange open while the other managers come to the due token. They
  // have to wait for it and then find a2 in the vault instead of sending r1 again.
  fake.on("POST", "/api/v1/auth/refresh")
      .reply(200, token_answer("a2", "r2", 3600))
      .delay(std::chrono::milliseconds(200));
  constexpr int kProcesses = 8;
  std::vector<std::optional<TokenRefreshResult>> results(kProcesses);
  std::vector<std::thread> processes;
  for (int i = 0; i < kProcesses; ++i) {
    // Each thread builds its own manager, so no state inside a manager can hold the others back;
    // the vault and its lock must do it. The results go to separate slots.
    processes.emplace_back([&, i] { results[i] = other_process()->get_valid_token(); });
  }
  for (std::thread& process : processes) process.join();

  EXPECT_EQ(refresh_requests(), 1u);
  for (const auto& result : results) {
    ASSERT_TRUE(result);
    EXPECT_EQ(result->kind(), Kind::Success);
    EXPECT_EQ(result->token(), "a2");
  }
  EXPECT_EQ(auth->get_access_token(), "a2");
  EXPECT_EQ(auth->get_refresh_token(), "r2");
}

TEST_F(TokenRefresh, ATokenAnotherProcessStoredIsTakenWithoutAnExchange) {
  sign_in(100);
  other_process()->save_tokens({.access_token = "a9", .refresh_token = "r9", .expires_at = now + 3600});
  // The argument is compared with the stored token. The vault holds a9, so another process has
  // already refreshed: a9 is returned and put on the client.
  TokenRefreshResult result = auth->refresh_tokens("a1");  // "a1" was due when this process read it
  EXPECT_EQ(result.kind(), Kind::Success);
  EXPECT_EQ(result.token(), "a9");
  EXPECT_EQ(api->token(), "a9");
  EXPECT_EQ(refresh_requests(), 0u);
  EXPECT_TRUE(logged("[REFRESH] the vault holds a newer token than the one in use, skipping refresh"));
  // Without a token in hand there is nothing to compare: the stored refresh token is exchanged.
  fake.on("POST", "/api/v1/auth/refresh").reply(200, token_answer("a10", "r10", 3600));
  EXPECT_EQ(auth->refresh_tokens().token(), "a10");
  // The body holds r9, not the r1 of this manager's own sign-in, so the refresh token is read from
  // the vault at the time of the exchange.
  EXPECT_EQ(fake.requests("POST", "/api/v1/auth/refresh")[0].body, R"({"refresh_token":"r9"})");
}

TEST_F(TokenRefresh, ASignOutDuringAnExchangeWaitsForItAndSticks) {
  sign_in(100);
  fake.on("POST", "/api/v1/auth/refresh")
      .reply(200, token_answer("a2", "r2", 3600))
      .delay(std::chrono::milliseconds(300));
  std::optional<TokenRefreshResult> refreshed;
  std::thread refresher([&] { refreshed = auth->get_valid_token(); });
  // Goes on only when the exchange has reached the service, so the sign-out below starts while the
  // answer is still pending.
  ASSERT_TRUE(fake.wait_for_requests(1));
  other_process()->clear_tokens();  // blocks until the exchange is stored, then removes it
  refresher.join();

  ASSERT_TRUE(refreshed);
  // The refresh had finished before the sign-out got its turn, so its caller still receives a2
  // although the vault is gone afterwards.
  EXPECT_EQ(refreshed->token(), "a2");
  EXPECT_FALSE(std::filesystem::exists(auth->vault_path()));
  EXPECT_FALSE(std::filesystem::exists(auth->key_path()));
  EXPECT_EQ(auth->get_access_token(), std::nullopt);
}

TEST_F(TokenRefresh, AnExchangeStoresNothingOnceTheVaultChangedBeneathIt) {
  // Something that ignores the lock (the files removed by hand, another program's write) changes
  // the vault while the answer is on its way: a sign-out sticks and a newer token stays.
  struct Case {
    const char* name;
    // Runs on the test thread between the sending of the exchange and its answer, without taking
    // the vault's lock.
    std::function<void()> change;
    Kind kind;
    std::optional<std::string> stored_refresh_token;
    std::string log_line;
  };
  const std::vector<Case> cases = {
      {"removed",
       [&] {
         std::filesystem::remove(auth->vault_path());
         std::filesystem::remove(auth->key_path());
       },
       Kind::NoRefreshToken, std::nullopt,
       "[REFRESH] the vault is gone (signed out during the refresh), the new tokens are dropped"},
      {"replaced",
       [&] {
         // r9 replaces the r1 that was sent. When the answer comes, the stored refresh token no
         // longer matches, so a2 and r2 are dropped and the result is Success with the vault's a9.
         LoadedVault vault = auth->load_vault();
         vault.record.set("access_token", "a9", vault.keys);
         vault.record.set("refresh_token", "r9", vault.keys);
         auth->save_vault(vault.record);
       },
       Kind::Success, "r9", "[REFRESH] the vault holds another refresh token now, the new tokens are dropped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.clear_requests();
    fake.on("POST", "/api/v1/auth/refresh")
        .reply(200, token_answer("a2", "r2", 3600))
        .delay(std::chrono::milliseconds(300));
    // The token is not due, but refresh_tokens exchanges it anyway. Signing in again also brings
    // back the vault that the "removed" case deleted.
    sign_in(3600);
    std::optional<TokenRefreshResult> refreshed;
    std::thread refresher([&] { refreshed = auth->refresh_tokens(); });
    ASSERT_TRUE(fake.wait_for_requests(1));
    c.change();
    refresher.join();
    ASSERT_TRUE(refreshed);
    EXPECT_EQ(refreshed->kind(), c.kind);
    if (c.kind == Kind::Success) {
      EXPECT_EQ(refreshed->token(), "a9");
    }
    EXPECT_EQ(auth->get_refresh_token(), c.stored_refresh_token);
    EXPECT_TRUE(logged(c.log_line));
  }
}

TEST_F(TokenRefresh, AFailedRefreshTokenIsNotSentAgainWithinAMinute) {
  sign_in(3600);
  fake.on("POST", "/api/v1/auth/refresh").reply_error(400, "invalid_grant");
  EXPECT_EQ(auth->refresh_tokens().message(), "invalid_grant");
  // At 59 seconds the remembered failure is returned with its message and the count stays at 1.
  // One second more makes 60, and r1 is sent again.
  now += 59;
  TokenRefreshResult again = auth->refresh_tokens();
  EXPECT_EQ(again.kind(), Kind::AuthError);
  EXPECT_EQ(again.message(), "invalid_grant");
  EXPECT_EQ(refresh_requests(), 1u);
  now += 1;
  auth->refresh_tokens();
  EXPECT_EQ(refresh_requests(), 2u);
  // A new sign-in's refresh token is another token: it is sent at once.
  auth->save_tokens({.access_token = "a5", .refresh_token = "r5", .expires_at = now + 3600});
  auth->refresh_tokens();
  EXPECT_EQ(refresh_requests(), 3u);
}

TEST_F(TokenRefresh, ARejectedEnvironmentTokenRefreshesNothing) {
  sign_in(3600);
  home.set_env("VANTREL_TOKEN", "env-token");
  api->set_auth_manager(auth);
  ASSERT_TRUE(auth->apply_token());
  fake.on("GET", "/api/v1/things").reply_error(401, "bad token");
  EXPECT_THROW(api->get<nlohmann::json>("/things"), AppError);
  // The rejected token came from the environment, and an exchange could only replace the one in
  // the vault, so none is sent and the client keeps what it had.
  EXPECT_EQ(refresh_requests(), 0u);
  EXPECT_EQ(api->token(), "env-token");
  home.unset_env("VANTREL_TOKEN");
  // Without the variable the vault's token shows again, unchanged by the 401.
  EXPECT_EQ(auth->get_access_token(), "a1");
}

}  // namespace
}  // namespace vantrel::services
