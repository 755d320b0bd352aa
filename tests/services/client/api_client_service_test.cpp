// The service client against the fake service: what goes over the wire and how each answer maps.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "services/client/api_client.hpp"
#include "services/client/api_url.hpp"
#include "support/fake_service.hpp"
#include "types/api/api_error.hpp"

namespace vantrel::services {
namespace {

using namespace std::chrono_literals;
using Kind = AppError::Kind;
using testing::FakeService;

// Any record the client decodes; the service's error object is one the client already knows.
using Answer = types::api::ApiError;

class CountingRefresher : public TokenRefresher {
 public:
  TokenRefreshOutcome refresh_after_unauthorized(const std::optional<std::string>&) override {
    ++calls;
    return {std::nullopt, "NoRefreshToken"};
  }
  std::atomic<int> calls = 0;
};

struct ServiceFixture {
  FakeService fake;
  std::shared_ptr<CountingRefresher> refresher = std::make_shared<CountingRefresher>();
  std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<ApiClient> client;

  explicit ServiceFixture(std::chrono::milliseconds limit = 5s) {
    ApiClientOptions options;
    options.base_url = fake.url();
    options.request_timeout = limit;
    options.debug_log = [log = log, mutex = std::make_shared<std::mutex>()](std::string_view component,
                                                                            std::string_view message) {
      std::lock_guard lock(*mutex);
      log->push_back(std::string(component) + " " + std::string(message));
    };
    client = ApiClient::create(std::move(options));
    client->set_auth_manager(refresher);
  }

  AppError failure_of_get(std::string_view path) {
    try {
      client->get<Answer>(path);
    } catch (const AppError& error) {
      return error;
    }
    ADD_FAILURE() << "GET " << path << " did not fail";
    return AppError::other("no failure");
  }
};

struct AnswerCase {
  std::string name;
  int status;
  std::string body;
  Kind kind;
  std::string message;
  std::string detail;  // the carried message of Api / ServerUnavailable
  int refreshes;
};

TEST(ApiClientService, EachAnswerMapsToItsError) {
  const std::vector<AnswerCase> cases = {
      {"404 empty", 404, "", Kind::Api, "API error (404): Empty response from server", "Empty response from server", 0},
      {"400 service error", 400, FakeService::error_body("Bad slug"), Kind::Api, "API error (400): Bad slug",
       "Bad slug", 0},
      {"409 plain text", 409, "conflict", Kind::Api, "API error (409): Unexpected response: conflict",
       "Unexpected response: conflict", 0},
      {"503 empty", 503, "", Kind::ServerUnavailable, "vantrel is temporarily unavailable", "Internal server error", 0},
      {"500 service error", 500, FakeService::error_body("db down"), Kind::ServerUnavailable,
       "vantrel is temporarily unavailable", "db down", 0},
      {"502 plain text", 502, "bad gateway", Kind::ServerUnavailable, "vantrel is temporarily unavailable",
       "Server error: bad gateway", 0},
      {"429 with delay", 429, FakeService::error_body("slow down", "", 7), Kind::RateLimited,
       "Rate limited \u2014 try again in 7s", "", 0},
      {"429 plain text", 429, "too many", Kind::RateLimited, "Rate limited \u2014 try again in 20s", "", 0},
      {"401 pending code", 401, FakeService::error_body("wait", "authorization_pending"), Kind::AuthorizationPending,
       "Authorization pending - waiting for user", "", 0},
      {"401 pending message", 401, FakeService::error_body("authorization_pending"), Kind::AuthorizationPending,
       "Authorization pending - waiting for user", "", 0},
      {"401 expired", 401, FakeService::error_body("expired"), Kind::AuthExpired, AppError::auth_expired().message(),
       "", 1},
      {"2xx empty", 200, "", Kind::Other, "Failed to decode API response: EOF while parsing a value at line 1 column 0",
       "", 0},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceFixture service;
    service.fake.on("GET", "/api/v1/thing").reply(c.status, c.body);

    const AppError error = service.failure_of_get("/thing");
    EXPECT_EQ(error.kind(), c.kind) << error.diagnostic();
    EXPECT_EQ(error.message(), c.message);
    if (!c.detail.empty()) {
      EXPECT_EQ(error.detail(), c.detail);
    }
    if (c.kind == Kind::Api || c.kind == Kind::ServerUnavailable) {
      EXPECT_EQ(error.status(), c.status);
    }
    EXPECT_EQ(service.refresher->calls, c.refreshes);
    EXPECT_EQ(service.fake.count("GET", "/api/v1/thing"), 1u) << "sent once, never repeated";
  }
}

TEST(ApiClientService, SendsTheBearerTokenOnlyWhenSetAndTheUserAgent) {
  ServiceFixture service;
  service.fake.on("GET", "/api/v1/me").reply(200, FakeService::error_body("ok"));

  service.client->get<Answer>("/me");
  service.client->set_token("t1");
  service.client->get<Answer>("/me");

  const auto requests = service.fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[0].headers.contains("Authorization"));
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer t1");
  EXPECT_EQ(requests[0].header("User-Agent"), "vantrel-cli/0.2.3");
}

TEST(ApiClientService, RefreshedTokenIsUsedByTheNextRequestNotARepeat) {
  ServiceFixture service;
  class Refresher : public TokenRefresher {
   public:
    TokenRefreshOutcome refresh_after_unauthorized(const std::optional<std::string>&) override { return {"t2", ""}; }
  };
  auto refresher = std::make_shared<Refresher>();
  service.client->set_auth_manager(refresher);
  service.client->set_token("t1");
  service.fake.on("GET", "/api/v1/me").reply(401, "").reply(200, FakeService::error_body("ok"));

  EXPECT_EQ(service.failure_of_get("/me").kind(), Kind::AuthExpired);
  service.client->get<Answer>("/me");

  const auto requests = service.fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer t1");
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer t2");
}

TEST(ApiClientService, PathSegmentsArriveEncodedAsOneSegment) {
  ServiceFixture service;
  service.fake.on("GET", "/api/v1/orgs/a%2Fb%3Fc/projects").reply(200, FakeService::error_body("ok"));

  service.client->get<Answer>(api_path({"orgs", "a/b?c", "projects"}, {{"q", "x y&z"}}));

  const auto requests = service.fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].matched);
  EXPECT_EQ(requests[0].path, "/api/v1/orgs/a%2Fb%3Fc/projects");
  EXPECT_EQ(requests[0].query, "q=x+y%26z");
}

TEST(ApiClientService, JsonBodiesAreSentWithTheirContentType) {
  ServiceFixture service;
  service.fake.on("PATCH", "/api/v1/s/1").reply(200, FakeService::error_body("ok"));

  service.client->patch<Answer>(api_path({"s", "1"}), R"({"name":"x"})");

  const auto requests = service.fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "PATCH");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].json()["name"], "x");
}

TEST(ApiClientService, RefusedConnectionAndTimeOutAreNetworkErrors) {
  {
    ServiceFixture service;
    service.fake.stop();
    const AppError refused = service.failure_of_get("/thing");
    EXPECT_EQ(refused.kind(), Kind::Network);
    EXPECT_NE(refused.detail().find("connection refused"), std::string::npos) << refused.detail();
    EXPECT_EQ(refused.friendly_message(),
              "Connection refused\n\n  Cannot reach the vantrel API. Is the server running?");
  }
  {
    ServiceFixture service(200ms);
    service.fake.on("GET", "/api/v1/slow").reply(200, "{}").delay(5s);
    const AppError timed_out = service.failure_of_get("/slow");
    EXPECT_EQ(timed_out.kind(), Kind::Network);
    EXPECT_EQ(timed_out.title(), "Connection timed out");
    EXPECT_NE(timed_out.message().find("timed out"), std::string::npos);
  }
}

TEST(ApiClientService, DecodeFailureLogsTypeReaderErrorAndAtMost500BytesOfBody) {
  ServiceFixture service;
  // 499 bytes, then a two-byte character across the 500-byte mark.
  const std::string body = std::string(499, 'a') + "\xC3\xA9" + "rest";
  service.fake.on("GET", "/api/v1/thing").reply(200, body);

  const AppError error = service.failure_of_get("/thing");
  EXPECT_EQ(error.message(), "Failed to decode API response: expected value at line 1 column 1");
  ASSERT_EQ(service.log->size(), 1u);
  EXPECT_EQ(service.log->at(0),
            "ERROR [API] Failed to decode response (vantrel::types::api::ApiError): expected value at line 1 column "
            "1\nBody: " +
                std::string(499, 'a'));
}

// An answer is read as text, and text is no promise of UTF-8: a raw byte that is no character
// fails the decoding instead of reaching --json output, caches or request bodies.
TEST(ApiClientService, AnAnswerWithInvalidUtf8InAStringFailsToDecode) {
  for (const std::string& body : {std::string("{\"error\":{\"message\":\"caf\xE8\"}}"),
                                  std::string("{\"error\":{\"message\":\"ok\",\"code\":\"\xE8\x80\"}}")}) {
    ServiceFixture service;
    service.fake.on("GET", "/api/v1/thing").reply(200, body);
    const AppError error = service.failure_of_get("/thing");
    EXPECT_EQ(error.kind(), Kind::Other);
    EXPECT_EQ(error.message().rfind("Failed to decode API response: invalid unicode code point at line 1 column ", 0),
              0u)
        << error.message();
  }
}

TEST(ApiClientService, CredentialBodiesStayOutOfTheLog) {
  ServiceFixture service;
  service.fake.on("POST", "/api/v1/auth/refresh").reply(400, R"({"access_token":"secret-1"})");
  service.fake.on("POST", "/api/v1/auth/token").reply(200, R"({"access_token":"secret-2"})");

  for (const char* path : {"/auth/refresh", "/auth/token"}) {
    ApiRequest request = service.client->request("POST", path);
    request.sensitive_body = true;
    EXPECT_THROW(service.client->handle_response<Answer>(request), AppError);
  }
  ASSERT_EQ(service.log->size(), 2u);
  for (const std::string& line : *service.log) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

TEST(ApiClientService, OneClientServesManyThreadsAtOnce) {
  ServiceFixture service;
  service.fake.on("GET", "/api/v1/me").reply(200, FakeService::error_body("ok"));
  service.client->set_token("t1");

  std::atomic<int> answered = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        if (service.client->get<Answer>("/me").error.message == "ok") ++answered;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(answered, 30);
  EXPECT_EQ(service.fake.requests().size(), 30u);
}

}  // namespace
}  // namespace vantrel::services
