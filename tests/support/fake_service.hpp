#pragma once
// A fake of the hosted service for tests: an HTTP server on 127.0.0.1 (port chosen by the
// system) that answers from a table of canned replies and records every request.
//
//   vantrel::testing::FakeService fake;                  // listening from here on
//   fake.on("GET", "/api/v1/organizations").reply(200, R"({"data": []})");
//   fake.on("POST", "/api/v1/auth/token")
//       .reply_error(401, "pending", "authorization_pending").times(2)   // two polls pending,
//       .reply(200, R"({"access_token": "t"})");                          // then the token
//   fake.on("GET", "/api/v1/projects").when_query("page", "2").reply(200, page_two);
//   fake.on("GET", "/api/v1/slow").reply(200, "{}").delay(std::chrono::seconds(3));
//   fake.on("GET", "/api/v1/broken").drop_connection();  // closes without answering
//
//   client.base_url = fake.url();                         // "http://127.0.0.1:<port>"
//   ...
//   ASSERT_EQ(fake.requests().size(), 1u);
//   EXPECT_EQ(fake.requests()[0].header("Authorization"), "Bearer tok");
//   EXPECT_EQ(fake.requests()[0].json()["name"], "x");
//
// Matching. A route has a method ("*" for any), a path as sent on the wire (still
// percent-encoded, no query; a path ending in "/*" matches everything below it) and optionally
// query parameters that must all be present with those (decoded) values. When several routes
// match, the one with the most query conditions wins, then an exact path over a prefix (and a
// longer prefix over a shorter one), then the route added last, so a test can override a route
// set up earlier. A request that no route matches is answered 404 with an error body naming it,
// and recorded with `matched == false`.
//
// Replies. Each route answers with its replies in order; the last one repeats for every later
// call. `times(n)` repeats the reply just added n times in a row. A reply's body is sent as
// written; its Content-Type is application/json unless the reply sets one. `delay` waits before
// answering (stop() cuts the wait short); `drop_connection` closes the connection after reading
// the request, without any answer.
//
// Routes can also come from JSON (`load_routes`, and the fake_service binary's --routes file); the
// format is described in tests/support/README.md.
//
// Thread-safe: the server answers on its own threads; routes may be added while it runs.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/http_message.hpp"

namespace vantrel::testing {

// A request as the fake received it: method, target, path, raw query, decoded query_params,
// headers and body (see runtime::HttpRequest), plus whether a route answered it.
struct CapturedRequest : runtime::HttpRequest {
  bool matched = false;

  // The body parsed as JSON; throws nlohmann::json::parse_error when it is not JSON.
  nlohmann::json json() const;
  // The request as one JSON object: method, path, query (raw), params (decoded, an object; the
  // first value of a repeated name), headers (an object with lower-case names; repeated fields
  // joined by ", ") and body (text).
  // This is also the line format of the fake_service binary's request log.
  nlohmann::ordered_json to_json() const;
};

struct FakeReply {
  int status = 200;
  runtime::HttpHeaders headers;
  std::string body;
  std::chrono::milliseconds delay{0};
  bool drop_connection = false;
};

class FakeService;

// Adds to one route of a FakeService; returned by FakeService::on. Each call returns the route
// again, so replies chain.
class FakeRoute {
 public:
  // Only requests whose query has `name` with this decoded value take the route.
  FakeRoute& when_query(std::string name, std::string value);

  FakeRoute& reply(int status, std::string body = {});
  FakeRoute& reply_json(int status, const nlohmann::json& body);
  // A reply with the service's error body (see FakeService::error_body).
  FakeRoute& reply_error(int status, const std::string& message, const std::string& code = {},
                         std::optional<long long> retry_after = {});
  // A reply that closes the connection after reading the request, without answering.
  FakeRoute& drop_connection();

  // These change the reply added last (a plain 200 when there is none yet).
  FakeRoute& header(std::string name, std::string value);
  FakeRoute& delay(std::chrono::milliseconds delay);
  FakeRoute& times(std::size_t count);

 private:
  friend class FakeService;
  FakeRoute(FakeService& service, std::size_t index) : service_(&service), index_(index) {}

  FakeRoute& add(FakeReply reply);
  template <typename Change>
  FakeRoute& change_last(Change change);

  FakeService* service_;
  std::size_t index_;
};

class FakeService {
 public:
  // Starts listening on 127.0.0.1 at a port chosen by the system.
  FakeService();
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  // A new route (see Matching above).
  FakeRoute on(std::string method, std::string path);

  // Adds the routes of a routes document; throws std::runtime_error naming the faulty entry.
  void load_routes(const nlohmann::json& document);
  void load_routes_file(const std::filesystem::path& file);

  std::uint16_t port() const;
  std::string url() const;  // "http://127.0.0.1:<port>", no trailing slash

  // Every request so far, in arrival order.
  std::vector<CapturedRequest> requests() const;
  // The requests with this method and exact path.
  std::vector<CapturedRequest> requests(std::string_view method, std::string_view path) const;
  std::size_t count(std::string_view method, std::string_view path) const;
  void clear_requests();

  // Waits until at least `count` requests have arrived in all; false when `timeout` passed first.
  // For code that calls the service from a background task.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // Called with each request as it arrives, before it is answered (one call at a time).
  void on_request(std::function<void(const CapturedRequest&)> observer);

  // Stops the server: running answers are cut short. Done by the destructor too.
  void stop();

  // The service's JSON error body: {"error": {"message": …, "code": …, "retry_after": …}}, where
  // code and retry_after appear only when given.
  static std::string error_body(const std::string& message, const std::string& code = {},
                                std::optional<long long> retry_after = {});

 private:
  friend class FakeRoute;
  struct Route {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> query;
    std::vector<FakeReply> replies;
    std::size_t served = 0;
  };

  // Records the request and picks the reply.
  FakeReply take_reply(const runtime::HttpRequest& request);
  Route* best_route(const runtime::HttpRequest& request);

  mutable std::mutex mutex_;
  mutable std::condition_variable request_arrived_;
  std::vector<Route> routes_;
  std::vector<CapturedRequest> requests_;
  std::function<void(const CapturedRequest&)> observer_;

  // The runtime and HTTP server, kept out of this header.
  struct Server;
  std::unique_ptr<Server> server_;
};

}  // namespace vantrel::testing
