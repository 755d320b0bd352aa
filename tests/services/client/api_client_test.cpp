#include "services/client/api_client.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::services {
namespace {

using Kind = AppError::Kind;
using std::chrono::seconds;
using std::chrono::steady_clock;

struct LogLine {
  std::string component;
  std::string message;
};

// A client that talks to nothing, with a hand-driven clock and a captured debug log.
struct OfflineClient {
  std::shared_ptr<std::vector<LogLine>> log = std::make_shared<std::vector<LogLine>>();
  std::shared_ptr<steady_clock::time_point> now = std::make_shared<steady_clock::time_point>(steady_clock::now());
  std::shared_ptr<ApiClient> client;

  OfflineClient() {
    ApiClientOptions options;
    options.base_url = "http://127.0.0.1:9/";
    options.clock = [now = now] { return *now; };
    options.debug_log = [log = log](std::string_view component, std::string_view message) {
      log->push_back({std::string(component), std::string(message)});
    };
    client = ApiClient::create(std::move(options));
  }

  bool logged(std::string_view component, std::string_view message) const {
    for (const LogLine& line : *log) {
      if (line.component == component && line.message == message) return true;
    }
    return false;
  }
};

class RefreshCounter : public TokenRefresher {
 public:
  TokenRefreshOutcome refresh_after_unauthorized(const std::optional<std::string>&) override {
    ++calls;
    if (throw_error) throw AppError::storage("vault locked");
    return next;
  }
  int calls = 0;
  bool throw_error = false;
  TokenRefreshOutcome next{"t2", ""};
};

TEST(ApiClient, BaseUrlLosesTrailingSlashAndRequestsGoUnderApiV1) {
  OfflineClient offline;
  EXPECT_EQ(offline.client->base_url(), "http://127.0.0.1:9");
  EXPECT_EQ(offline.client->request("GET", "/organizations").http.url, "http://127.0.0.1:9/api/v1/organizations");
}

TEST(ApiClient, AuthorizeAddsTheTokenOnlyWhenOneIsSet) {
  OfflineClient offline;
  ApiClient& client = *offline.client;
  EXPECT_FALSE(client.authorize(client.request("GET", "/x")).http.bearer_token.has_value());
  client.set_token("t1");
  EXPECT_EQ(client.authorize(client.request("GET", "/x")).http.bearer_token, "t1");
  client.clear_token();
  EXPECT_FALSE(client.authorize(client.request("GET", "/x")).http.bearer_token.has_value());
}

TEST(ApiClient, ErrorBodyQuotesAreCutAt200BytesOnACharacterBoundary) {
  OfflineClient offline;
  const std::string exactly_200(200, 'x');
  const std::string over_200(201, 'x');
  // 199 ASCII bytes then a two-byte character that straddles the limit.
  const std::string straddling = std::string(199, 'y') + "\xC3\xA9" + "tail";

  EXPECT_EQ(offline.client->handle_error_response({400, exactly_200}).detail(), "Unexpected response: " + exactly_200);
  EXPECT_EQ(offline.client->handle_error_response({400, over_200}).detail(),
            "Unexpected response: " + exactly_200 + "...");
  EXPECT_EQ(offline.client->handle_error_response({502, straddling}).detail(),
            "Server error: " + std::string(199, 'y') + "...");
  EXPECT_TRUE(offline.logged("API", "Error response (400): " + over_200));
}

TEST(ApiClient, UnauthorizedRefreshesAtMostOncePerMinuteAndStillFails) {
  OfflineClient offline;
  auto refresher = std::make_shared<RefreshCounter>();
  offline.client->set_auth_manager(refresher);
  offline.client->set_token("t1");

  EXPECT_EQ(offline.client->handle_error_response({401, ""}).kind(), Kind::AuthExpired);
  EXPECT_EQ(refresher->calls, 1);
  EXPECT_EQ(offline.client->token(), "t2");
  EXPECT_TRUE(offline.logged("API", "token refreshed, next request will use new token"));

  *offline.now += seconds(59);
  EXPECT_EQ(offline.client->handle_error_response({401, ""}).kind(), Kind::AuthExpired);
  EXPECT_EQ(refresher->calls, 1);
  EXPECT_TRUE(offline.logged("API", "401 received, refresh cooldown active \u2014 skipping"));

  *offline.now += seconds(1);
  refresher->next = {std::nullopt, "AuthError(\"refused\")"};
  EXPECT_EQ(offline.client->handle_error_response({401, ""}).kind(), Kind::AuthExpired);
  EXPECT_EQ(refresher->calls, 2);
  EXPECT_EQ(offline.client->token(), "t2");
  EXPECT_TRUE(offline.logged("ERROR", "[API] token refresh failed: AuthError(\"refused\")"));
}

TEST(ApiClient, RefreshErrorsAreLoggedAndSwallowed) {
  OfflineClient offline;
  auto refresher = std::make_shared<RefreshCounter>();
  refresher->throw_error = true;
  offline.client->set_auth_manager(refresher);

  EXPECT_EQ(offline.client->handle_error_response({401, ""}).kind(), Kind::AuthExpired);
  EXPECT_EQ(refresher->calls, 1);
  EXPECT_TRUE(offline.logged("ERROR", "[API] token refresh error: Storage error: vault locked"));
}

TEST(ApiClient, PendingAuthorizationNeverRefreshes) {
  OfflineClient offline;
  auto refresher = std::make_shared<RefreshCounter>();
  offline.client->set_auth_manager(refresher);
  EXPECT_EQ(offline.client->handle_error_response({401, R"({"error":{"message":"x","code":"authorization_pending"}})"})
                .kind(),
            Kind::AuthorizationPending);
  EXPECT_EQ(offline.client->handle_error_response({401, R"({"error":{"message":"authorization_pending"}})"}).kind(),
            Kind::AuthorizationPending);
  EXPECT_EQ(refresher->calls, 0);
}

TEST(ApiClient, ServiceErrorInArrayFormGivesMessageDelayAndCodeInThatOrder) {
  OfflineClient offline;
  EXPECT_EQ(offline.client->handle_error_response({429, R"({"error":["slow down",7,"busy"]})"}).retry_after(), 7u);
  EXPECT_EQ(offline.client->handle_error_response({401, R"({"error":["x",null,"authorization_pending"]})"}).kind(),
            Kind::AuthorizationPending);
}

TEST(ApiClient, WithoutAManagerA401IsJustExpired) {
  OfflineClient offline;
  {
    auto dropped = std::make_shared<RefreshCounter>();
    offline.client->set_auth_manager(dropped);
  }
  EXPECT_EQ(offline.client->handle_error_response({401, "nope"}).kind(), Kind::AuthExpired);
  EXPECT_TRUE(offline.log->size() == 1u) << "only the error-response line, no refresh lines";
}

TEST(ApiClient, SensitiveBodiesNeverReachTheLog) {
  OfflineClient offline;
  offline.client->handle_error_response({400, R"({"access_token":"secret"})"}, /*sensitive_body=*/true);
  for (const LogLine& line : *offline.log) EXPECT_EQ(line.message.find("secret"), std::string::npos);
}

TEST(ApiClient, TheDebugLogQuotesAtMostFourKibOfABody) {
  OfflineClient offline;
  offline.client->handle_error_response({400, std::string(4096, 'a')});
  offline.client->handle_error_response({400, std::string(4096, 'b') + std::string(1 << 20, 'c')});
  ASSERT_EQ(offline.log->size(), 2u);
  EXPECT_EQ((*offline.log)[0].message, "Error response (400): " + std::string(4096, 'a'));
  EXPECT_EQ((*offline.log)[1].message, "Error response (400): " + std::string(4096, 'b') + "... (" +
                                           std::to_string(4096 + (1 << 20)) + " bytes in all)");
}

TEST(ApiClient, APassedDeadlineFailsAtOnceWithoutTheAddressCredentials) {
  ApiClientOptions options;
  options.base_url = "http://ada:hunter2@127.0.0.1:9";
  const std::shared_ptr<ApiClient> client = ApiClient::create(std::move(options));
  client->answer_by(steady_clock::now() - seconds(1));
  try {
    client->get<nlohmann::json>("/things");
    FAIL() << "a request after its deadline was sent";
  } catch (const AppError& error) {
    EXPECT_EQ(error.kind(), Kind::Network);
    EXPECT_EQ(error.detail(),
              "error sending request for url (http://127.0.0.1:9/api/v1/things): operation timed out: its deadline "
              "has passed");
  }
}

}  // namespace
}  // namespace vantrel::services
