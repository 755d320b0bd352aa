/*
 * Runs a scripted HTTP server on a local port and checks both what its clients receive and what it
 * records about them. A test registers routes with `on` or `load_routes`, sends real requests
 * through the HTTP client, then reads the captured requests back. Replies, delays and dropped
 * connections belong to a route, while the request log belongs to the whole service and also holds
 * requests that no route matched. Where an answer is held back or a wait is tested, the client
 * runs in a second thread so that the test can act meanwhile.
 */
#include "support/fake_service.hpp"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

#include "support/http_client.hpp"

namespace vantrel::testing {
namespace {

using namespace std::chrono_literals;

TEST(FakeService, AnswersFromItsRoutesAndRecordsTheRequest) {
  FakeService fake;
  fake.on("GET", "/api/v1/organizations").reply(200, R"({"data":[]})").header("X-Request-Id", "r1");
  const auto response = http_request(fake.port(), "GET", "/api/v1/organizations?page=2&q=a%20b", R"({"x":1})",
                                     {{"Authorization", "Bearer tok"}});
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, R"({"data":[]})");
  // No content type was set on the route; JSON is the default.
  EXPECT_EQ(response.headers.get("Content-Type"), "application/json");
  EXPECT_EQ(response.headers.get("X-Request-Id"), "r1");
  EXPECT_EQ(fake.url(), "http://127.0.0.1:" + std::to_string(fake.port()));

  const auto requests = fake.requests();
  // Fatal, because the next line takes a reference to the first element.
  ASSERT_EQ(requests.size(), 1u);
  const CapturedRequest& request = requests[0];
  EXPECT_TRUE(request.matched);
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.path, "/api/v1/organizations");
  // `query` keeps the text as it was sent, while `query_param` decodes it: "a%20b" becomes "a b".
  // Header lookup ignores case.
  EXPECT_EQ(request.query, "page=2&q=a%20b");
  EXPECT_EQ(request.query_param("q"), "a b");
  EXPECT_EQ(request.header("authorization"), "Bearer tok");
  EXPECT_EQ(request.json()["x"], 1);
  EXPECT_EQ(fake.count("GET", "/api/v1/organizations"), 1u);
  // The count is per method and path, so the GET above does not show up under POST.
  EXPECT_EQ(fake.count("POST", "/api/v1/organizations"), 0u);
  fake.clear_requests();
  EXPECT_TRUE(fake.requests().empty());
}

TEST(FakeService, GivesRepliesInOrderAndRepeatsTheLast) {
  FakeService fake;
  // `times(2)` applies to the reply just before it. Four requests therefore get 401, 401, 200 and,
  // with the list used up, the last reply again.
  fake.on("POST", "/api/v1/auth/token")
      .reply_error(401, "Authorization pending", "authorization_pending")
      .times(2)
      .reply(200, R"({"access_token":"t"})");
  std::vector<int> statuses;
  for (int i = 0; i < 4; ++i) statuses.push_back(http_request(fake.port(), "POST", "/api/v1/auth/token").status);
  EXPECT_EQ(statuses, (std::vector<int>{401, 401, 200, 200}));
  fake.on("GET", "/pending").reply_error(401, "Authorization pending", "authorization_pending");
  EXPECT_EQ(http_request(fake.port(), "GET", "/pending").body,
            R"({"error":{"message":"Authorization pending","code":"authorization_pending"}})");
}

TEST(FakeService, PrefersQueryConditionsThenExactPathsThenLaterRoutes) {
  // The registration order is chosen to conflict with the precedence. "page=2" picks the
  // conditional route although a plain one was added later; "page=3" fails that condition and
  // falls to the two plain exact routes, of which the later wins. The prefix route answers only
  // what no exact path takes.
  FakeService fake;
  fake.on("GET", "/api/*").reply(200, "prefix");
  fake.on("GET", "/api/items").reply(200, "first");
  fake.on("GET", "/api/items").when_query("page", "2").reply(200, "page two");
  fake.on("GET", "/api/items").reply(200, "override");
  fake.on("*", "/any").reply(200, "any method");
  const std::pair<const char*, const char*> cases[] = {
      {"/api/items?page=2", "page two"},
      {"/api/items?page=3", "override"},
      {"/api/items", "override"},
      {"/api/other", "prefix"},
      {"/any", "any method"},
  };
  for (const auto& [target, body] : cases) EXPECT_EQ(http_request(fake.port(), "GET", target).body, body) << target;
  EXPECT_EQ(http_request(fake.port(), "DELETE", "/any").body, "any method");
}

TEST(FakeService, UnmatchedRequestGets404AndIsRecorded) {
  FakeService fake;
  const auto response = http_request(fake.port(), "GET", "/nowhere?x=1");
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(response.body, R"({"error":{"message":"no fake route for GET /nowhere?x=1"}})");
  // The request is logged even though nothing answered it, with `matched` false, so a test can
  // find calls it did not expect.
  ASSERT_EQ(fake.requests().size(), 1u);
  EXPECT_FALSE(fake.requests()[0].matched);
}

TEST(FakeService, ScriptsFailures) {
  FakeService fake;
  // An empty code leaves "code" out of the body, and the 30 becomes "retry_after" there. The
  // header of the same meaning has to be set separately.
  fake.on("GET", "/limited").reply_error(429, "Slow down", "", 30).header("Retry-After", "30");
  // An explicit content type takes the place of the JSON default.
  fake.on("GET", "/down").reply(500, "upstream exploded").header("Content-Type", "text/plain");
  fake.on("GET", "/late").reply(200, "{}").delay(20ms);
  fake.on("GET", "/broken").drop_connection();

  const auto limited = http_request(fake.port(), "GET", "/limited");
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(limited.headers.get("Retry-After"), "30");
  EXPECT_EQ(limited.body, R"({"error":{"message":"Slow down","retry_after":30}})");
  const auto down = http_request(fake.port(), "GET", "/down");
  EXPECT_EQ(down.status, 500);
  EXPECT_EQ(down.headers.get("Content-Type"), "text/plain");
  EXPECT_EQ(down.body, "upstream exploded");
  EXPECT_EQ(http_request(fake.port(), "GET", "/late").body, "{}");
  // The raw exchange shows that the connection closes without a single byte of response; the HTTP
  // client reports the same thing as an exception.
  EXPECT_EQ(http_exchange_raw(fake.port(), "GET /broken HTTP/1.1\r\nHost: x\r\n\r\n"), "");
  EXPECT_THROW(http_request(fake.port(), "GET", "/broken"), HttpClientError);
}

TEST(FakeService, StopCutsASlowAnswerShort) {
  FakeService fake;
  // The delay is far longer than a test may take, so the test can only finish if `stop` interrupts
  // the wait.
  fake.on("GET", "/slow").reply(200, "{}").delay(std::chrono::hours(1));
  auto waiting = std::async(std::launch::async, [&] { return http_request(fake.port(), "GET", "/slow"); });
  // The request must have arrived before the stop; otherwise the client might find no server at
  // all and the delayed answer would go untested.
  ASSERT_TRUE(fake.wait_for_requests(1));
  fake.stop();
  // `get` rethrows in this thread the exception that ended the client's call.
  EXPECT_THROW(waiting.get(), HttpClientError);
}

TEST(FakeService, WaitsForRequestsAndTellsObserversFirst) {
  FakeService fake;
  fake.on("POST", "/events").reply(202);
  std::vector<std::string> seen;
  fake.on_request([&](const CapturedRequest& request) { seen.push_back(request.body); });
  // Nothing has been sent yet, so the wait runs out after 10 ms and returns false.
  EXPECT_FALSE(fake.wait_for_requests(1, 10ms));
  auto sent = std::async(std::launch::async, [&] { return http_request(fake.port(), "POST", "/events", "e1"); });
  EXPECT_TRUE(fake.wait_for_requests(1));
  EXPECT_EQ(sent.get().status, 202);
  // `seen` is filled by the observer and read here without a lock, which relies on the observer
  // having run before the client got its answer.
  EXPECT_EQ(seen, std::vector<std::string>{"e1"});
}

TEST(FakeService, DescribesARequestAsOneJsonObject) {
  CapturedRequest request;
  request.method = "POST";
  request.path = "/api/v1/x";
  request.query = "a=1&a=2&b=%20";
  // The request is built by hand, so the parsed parameters must be filled in as well as the raw
  // query. Of the repeated "a" the first value is kept, and "%20" becomes a space.
  request.query_params = runtime::parse_query(request.query);
  // Names that differ only in case merge into one lower-case key, with the values joined in order
  // as "one, two".
  request.headers = {{"Content-Type", "application/json"}, {"X-Tag", "one"}, {"x-tag", "two"}};
  request.body = "{}";
  EXPECT_EQ(request.to_json().dump(),
            R"({"method":"POST","path":"/api/v1/x","query":"a=1&a=2&b=%20","params":{"a":"1","b":" "},)"
            R"("headers":{"content-type":"application/json","x-tag":"one, two"},"body":"{}"})");
}

TEST(FakeService, LoadsRoutesFromJson) {
  FakeService fake;
  // A body given as an object is sent as its JSON text, a string body as it stands. This document
  // wraps the array in an object with "routes"; a bare array is accepted too, as the faulty
  // documents in the next test use.
  fake.load_routes(nlohmann::json::parse(R"({"routes": [
    {"method": "GET", "path": "/api/v1/organizations", "body": {"data": [{"slug": "acme"}]}},
    {"method": "GET", "path": "/api/v1/projects", "query": {"page": "2"}, "status": 200, "body": "page two",
     "headers": {"Content-Type": "text/plain"}},
    {"method": "POST", "path": "/api/v1/auth/token", "replies": [
      {"status": 401, "body": {"error": {"message": "pending", "code": "authorization_pending"}}, "times": 2},
      {"status": 200, "body": {"access_token": "t"}, "delay_ms": 1}]},
    {"method": "GET", "path": "/gone", "drop_connection": true}
  ]})"));
  const auto organizations = http_request(fake.port(), "GET", "/api/v1/organizations");
  EXPECT_EQ(organizations.body, R"({"data":[{"slug":"acme"}]})");
  EXPECT_EQ(organizations.headers.get("Content-Type"), "application/json");
  const auto page = http_request(fake.port(), "GET", "/api/v1/projects?page=2");
  EXPECT_EQ(page.body, "page two");
  EXPECT_EQ(page.headers.get("Content-Type"), "text/plain");
  // The only route for this path demands page=2, so the request without it is unmatched.
  EXPECT_EQ(http_request(fake.port(), "GET", "/api/v1/projects").status, 404);
  std::vector<int> statuses;
  for (int i = 0; i < 3; ++i) statuses.push_back(http_request(fake.port(), "POST", "/api/v1/auth/token").status);
  EXPECT_EQ(statuses, (std::vector<int>{401, 401, 200}));
  EXPECT_EQ(http_exchange_raw(fake.port(), "GET /gone HTTP/1.1\r\nHost: x\r\n\r\n"), "");
}

TEST(FakeService, RejectsFaultyRoutesDocuments) {
  // Each document has one fault, paired with the part of the message that locates it. Routes and
  // replies are counted from 1 in messages.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"paths": []})", "document: unknown key \"paths\""},
      {R"({"routes": {}})", "document: \"routes\" must be an array"},
      {R"([{"method": "GET"}])", "route 1: missing \"path\""},
      {R"([{"method": "GET", "path": "/a", "staus": 200}])", "route 1: unknown key \"staus\""},
      {R"([{"method": "GET", "path": "/a", "replies": []}])", "route 1: \"replies\" must be a non-empty array"},
      {R"([{"method": "GET", "path": "/a", "body": "", "replies": [{}]}])", "route 1: \"body\" belongs inside"},
      {R"([{"method": "GET", "path": "/a", "replies": [{"times": 0}]}])", "route 1, reply 1: \"times\" must be"},
      {R"([{"method": "GET", "path": "/a", "query": {"page": 2}}])", "route 1: \"query\" must be an object of strings"},
  };
  for (const auto& [document, message] : cases) {
    // A fresh service for each case keeps one document from affecting the next.
    FakeService fake;
    try {
      fake.load_routes(nlohmann::json::parse(document));
      // Reached only if loading did not throw. It records the failure without leaving the loop, so
      // the remaining cases still run.
      ADD_FAILURE() << "accepted " << document;
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
    }
  }
}

}  // namespace
}  // namespace vantrel::testing
