// The device-code exchange: the three service calls and the wait for approval.

#include <gtest/gtest.h>

#include "errors/app_error.hpp"
#include "services/client/sign_in_endpoints.hpp"
#include "sign_in_fixture.hpp"

namespace vantrel::services {
namespace {

using sign_in_test::token_answer;
using types::api::AuthDeviceResponse;

using vantrel::testing::FakeService;

AuthDeviceResponse device_answer(std::uint32_t interval, std::uint32_t expires_in = 900) {
  return AuthDeviceResponse{.device_code = "dev-1",
                            .user_code = "AB-12",
                            .verification_uri = "http://web/verify",
                            .verification_uri_complete = std::nullopt,
                            .expires_in = expires_in,
                            .interval = interval};
}

class DeviceSignIn : public sign_in_test::SignInFixture {
 protected:
  // Counts over all requests the fake has kept, so a test that loops over cases clears them first.
  std::size_t polls() const { return fake.count("POST", "/api/v1/auth/token"); }

  // ADD_FAILURE marks the test as failed without leaving the function, so a placeholder error is
  // still returned when the wait unexpectedly succeeds.
  AppError poll_failure(const AuthDeviceResponse& device) {
    try {
      auth->poll_for_token(device);
    } catch (const AppError& error) {
      return error;
    }
    ADD_FAILURE() << "the wait succeeded";
    return AppError::other("");
  }
};

TEST_F(DeviceSignIn, DeviceCodeRequestCarriesNothingAndAnUnreadableAnswerIsToldAsSuch) {
  // With a token set on the client, the missing Authorization header below shows that this request
  // leaves it out, not that there was none to send.
  api->set_token("stored");
  // The replies are used in order, one per call: a complete answer, one without `interval`, and
  // one of 1,048,577 bytes, a single byte over the limit.
  fake.on("POST", "/api/v1/auth/device")
      .reply(200, R"({"device_code":"d","user_code":"u","verification_uri":"v","expires_in":900,"interval":5})")
      .reply(200, R"({"device_code":"d","user_code":"u","verification_uri":"v","expires_in":900})")
      .reply(200, std::string(1024 * 1024 + 1, ' '));
  AuthDeviceResponse device = request_device_code(*api);
  EXPECT_EQ(device.interval, 5u);
  const auto request = fake.requests()[0];
  EXPECT_EQ(request.header("Authorization"), std::nullopt);
  EXPECT_EQ(request.header("Content-Type"), std::nullopt);  // no body, so no form either
  EXPECT_EQ(request.body, "");

  // An answer that came back is not a failure to reach the service.
  try {
    request_device_code(*api);
    FAIL() << "decoded";
  } catch (const AppError& error) {
    EXPECT_EQ(error.kind(), AppError::Kind::Other);
    EXPECT_EQ(error.message().rfind("Failed to decode API response: missing field `interval`", 0), 0u)
        << error.message();
  }
  // A sign-in record is small: a longer answer is refused, not read.
  try {
    request_device_code(*api);
    FAIL() << "read";
  } catch (const AppError& error) {
    EXPECT_EQ(error.message(),
              "The answer from " + fake.url() + "/api/v1/auth/device is larger than 1 MiB and was refused");
  }
}

TEST_F(DeviceSignIn, CurrentUserCarriesTheBearerToken) {
  api->set_token("a1");
  fake.on("GET", "/api/v1/auth/me")
      .reply(200, R"({"user":{"id":"u","email":"ada@example.com","name":"Ada","platform_role":"admin"}})");
  EXPECT_EQ(get_current_user(*api).user.name, "Ada");
  EXPECT_EQ(fake.requests()[0].header("Authorization"), "Bearer a1");
}

TEST_F(DeviceSignIn, PendingPollsAreRepeatedUntilTheTokensAreStored) {
  api->set_token("stored");
  // The pending marker comes once as the error's third argument and once as its second; both must
  // keep the wait going.
  fake.on("POST", "/api/v1/auth/token")
      .reply_error(401, "waiting", "authorization_pending")
      .reply_error(401, "authorization_pending")
      .reply(200, token_answer("a9", "r9", 3600));
  TokenSet tokens = auth->poll_for_token(device_answer(5));

  // A sleep comes before every poll, the first included, so three polls take three sleeps.
  EXPECT_EQ(sleeps, (std::vector<std::int64_t>{5, 5, 5}));
  EXPECT_EQ(polls(), 3u);
  EXPECT_EQ(tokens.access_token, "a9");
  EXPECT_EQ(auth->get_access_token(), "a9");
  EXPECT_EQ(auth->get_refresh_token(), "r9");
  // The sleeps have moved `now` 15 s past the start, so the lifetime of 3600 s is counted from the
  // token's arrival and not from the start of the wait.
  EXPECT_EQ(auth->token_expires_at(), now + 3600);
  EXPECT_EQ(auth->get_user_email(), std::nullopt);
  EXPECT_EQ(api->token(), "a9");
  for (const auto& poll : fake.requests("POST", "/api/v1/auth/token")) {
    EXPECT_EQ(poll.body, R"({"device_code":"dev-1","grant_type":"urn:ietf:params:oauth:grant-type:device_code"})");
    EXPECT_EQ(poll.header("Authorization"), std::nullopt);
  }
}

TEST_F(DeviceSignIn, RateLimitedPollPausesFiveToSixtySecondsBeforeTheNextInterval) {
  struct Case {
    std::optional<long long> retry_after;
    std::int64_t pause;
  };
  // The requested pause is held between 5 and 60 s: 2 becomes 5, 6 and 30 stay, 300 becomes 60.
  // Without a requested pause it is 20 s.
  for (const Case& c : {Case{2, 5}, Case{6, 6}, Case{30, 30}, Case{300, 60}, Case{std::nullopt, 20}}) {
    SCOPED_TRACE(c.retry_after.value_or(-1));
    sleeps.clear();
    fake.on("POST", "/api/v1/auth/token")
        .reply_error(429, "slow down", "", c.retry_after)
        .reply(200, token_answer("a", {}, 60));
    auth->poll_for_token(device_answer(3));
    // The pause is added to the normal interval and does not replace it: 3 s, the poll that is
    // refused, the pause, then 3 s again before the poll that succeeds.
    EXPECT_EQ(sleeps, (std::vector<std::int64_t>{3, c.pause, 3}));
  }
}

TEST_F(DeviceSignIn, GivesUpAfterOneHundredAndTwentyPollsPausingAtLeastASecond) {
  // This single scripted reply answers all 120 polls.
  fake.on("POST", "/api/v1/auth/token").reply_error(401, "p", "authorization_pending");
  // An interval of 0 is raised to 1 s, so 120 polls use up only 120 s of the 100,000 s lifetime
  // and the poll count is what ends the wait.
  AppError error = poll_failure(device_answer(0, 100'000));
  EXPECT_EQ(error.kind(), AppError::Kind::Other);
  EXPECT_EQ(error.message(), "Device code expired");
  EXPECT_EQ(polls(), 120u);
  EXPECT_EQ(sleeps, std::vector<std::int64_t>(120, 1));
  EXPECT_EQ(auth->get_access_token(), std::nullopt);
}

TEST_F(DeviceSignIn, StopsOnceTheCodesLifetimeHasPassed) {
  fake.on("POST", "/api/v1/auth/token").reply_error(401, "p", "authorization_pending");
  // Here the lifetime ends the wait long before the poll limit, with the same message.
  AppError error = poll_failure(device_answer(3, 10));
  EXPECT_EQ(error.message(), "Device code expired");
  EXPECT_EQ(polls(), 3u);  // at 3, 6 and 9 s; at 12 s the code is gone
}

TEST_F(DeviceSignIn, OtherFailuresEndTheWaitAtOnce) {
  struct Case {
    int status;
    std::string body;
    AppError::Kind kind;
  };
  // A 401 alone does not mean pending: with `access_denied` it ends the wait as AuthExpired. The
  // 502 has an empty body, so its kind has to come from the status.
  for (const Case& c : {Case{400, FakeService::error_body("expired_token"), AppError::Kind::Api},
                        Case{401, FakeService::error_body("nope", "access_denied"), AppError::Kind::AuthExpired},
                        Case{502, "", AppError::Kind::ServerUnavailable}}) {
    SCOPED_TRACE(c.status);
    fake.clear_requests();
    fake.on("POST", "/api/v1/auth/token").reply(c.status, c.body);
    EXPECT_EQ(poll_failure(device_answer(1)).kind(), c.kind);
    EXPECT_EQ(polls(), 1u);
  }
  EXPECT_EQ(auth->get_access_token(), std::nullopt);
}

}  // namespace
}  // namespace vantrel::services
