#include "runtime/http_server.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/http_client.hpp"
#include "support/second_user.hpp"

namespace vantrel::runtime {
namespace {

using namespace std::chrono_literals;
using testing::http_exchange_raw;
using testing::http_request;
using testing::HttpClientError;
using testing::TestHttpConnection;

HttpHandler answer_text(std::string text) {
  return [text](const HttpRequest&) -> Task<HttpResponse> { co_return HttpResponse::text(200, text); };
}

class HttpServerTest : public ::testing::Test {
 protected:
  void start(HttpServerOptions options = {}) {
    server = std::make_unique<HttpServer>(rt, options);
    for (auto& setup : routes) setup(*server);
    server->start();
  }
  void TearDown() override {
    if (server) server->stop();
  }

  Runtime rt;
  std::vector<std::function<void(HttpServer&)>> routes;
  std::unique_ptr<HttpServer> server;
};

TEST_F(HttpServerTest, RoutesByMethodAndPathWithPrefixesAndFallback) {
  routes.push_back([](HttpServer& s) {
    s.route("GET", "/a", answer_text("get a"));
    s.route("POST", "/a", answer_text("post a"));
    s.route("*", "/any", answer_text("any"));
    s.route("GET", "/v1/*", answer_text("below v1"));
    s.route("GET", "/v1/deep/*", answer_text("below v1/deep"));
    s.route("GET", "/v1/exact", answer_text("exact"));
    s.route("GET", "/replaced", answer_text("first"));
    s.route("GET", "/replaced", answer_text("second"));
  });
  start();
  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* body;
  } cases[] = {
      {"GET", "/a", 200, "get a"},          {"POST", "/a", 200, "post a"},
      {"PUT", "/a", 404, "Not Found\n"},    {"DELETE", "/any", 200, "any"},
      {"GET", "/v1/logs", 200, "below v1"}, {"GET", "/v1/deep/x", 200, "below v1/deep"},
      {"GET", "/v1/exact", 200, "exact"},   {"GET", "/v1", 404, "Not Found\n"},
      {"GET", "/a?x=1", 200, "get a"},      {"GET", "/replaced", 200, "second"},
      {"GET", "/A", 404, "Not Found\n"},
  };
  for (const auto& c : cases) {
    const auto response = http_request(server->port(), c.method, c.target);
    EXPECT_EQ(response.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(response.body, c.body) << c.method << " " << c.target;
  }
}

TEST_F(HttpServerTest, HandlerSeesTheWholeRequest) {
  HttpRequest seen;
  routes.push_back([&](HttpServer& s) {
    s.route("PATCH", "/items/a%2Fb", [&](const HttpRequest& request) -> Task<HttpResponse> {
      seen = request;
      co_return HttpResponse::json(200, "{}");
    });
  });
  start();
  http_request(server->port(), "PATCH", "/items/a%2Fb?name=a%20b&flag&sum=1+2&name=again", "payload",
               {{"X-Custom", "value"}});
  EXPECT_EQ(seen.method, "PATCH");
  EXPECT_EQ(seen.target, "/items/a%2Fb?name=a%20b&flag&sum=1+2&name=again");
  EXPECT_EQ(seen.path, "/items/a%2Fb");
  EXPECT_EQ(seen.query, "name=a%20b&flag&sum=1+2&name=again");
  EXPECT_EQ(seen.query_params, (QueryParams{{"name", "a b"}, {"flag", ""}, {"sum", "1 2"}, {"name", "again"}}));
  EXPECT_EQ(seen.query_param("name"), "a b");
  EXPECT_EQ(seen.query_param("missing"), std::nullopt);
  EXPECT_EQ(seen.header("x-custom"), "value");
  EXPECT_EQ(seen.body, "payload");
}

TEST_F(HttpServerTest, SendsStatusHeadersAndBodyOfTheResponse) {
  routes.push_back([](HttpServer& s) {
    s.route("POST", "/made", [](const HttpRequest&) -> Task<HttpResponse> {
      HttpResponse response = HttpResponse::json(201, R"({"id":1})");
      response.headers.add("X-Trace", "t1");
      co_return response;
    });
    s.fallback([](const HttpRequest& request) -> Task<HttpResponse> {
      co_return HttpResponse::text(418, "no " + request.path);
    });
  });
  start();
  const auto made = http_request(server->port(), "POST", "/made");
  EXPECT_EQ(made.status, 201);
  EXPECT_EQ(made.headers.get("content-type"), "application/json");
  EXPECT_EQ(made.headers.get("X-Trace"), "t1");
  EXPECT_EQ(made.headers.get("Content-Length"), "8");
  EXPECT_EQ(made.body, R"({"id":1})");
  const auto other = http_request(server->port(), "GET", "/elsewhere");
  EXPECT_EQ(other.status, 418);
  EXPECT_EQ(other.body, "no /elsewhere");
}

// The bytes of whole answers: the status line with its reason, the handler's fields in order
// (values trimmed), then the framing the server writes itself, which replaces any of the
// handler's own framing fields. The first request keeps the connection, the second closes it.
TEST_F(HttpServerTest, WritesTheHeadOfAWholeAnswerByteForByte) {
  struct Case {
    const char* name;
    HttpResponse response;
    std::string kept;    // the answer on a kept connection
    std::string closed;  // the answer that closes it
  };
  const std::vector<Case> cases = {
      {"json", HttpResponse::json(200, R"({"a":1})"),
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 7\r\n\r\n{\"a\":1}",
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: 7\r\n\r\n"
       "{\"a\":1}"},
      {"fields in order (a repeated name with its first), values trimmed, no reason",
       {529, {{"x-b", " two\t"}, {"X-A", "one"}, {"X-B", ""}}, "busy"},
       "HTTP/1.1 529 <unknown-status>\r\nx-b: two\r\nX-B: \r\nX-A: one\r\nContent-Length: 4\r\n\r\nbusy",
       "HTTP/1.1 529 <unknown-status>\r\nx-b: two\r\nX-B: \r\nX-A: one\r\nConnection: close\r\nContent-Length: "
       "4\r\n\r\nbusy"},
      {"an empty body",
       {404, {}, ""},
       "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n",
       "HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"},
      {"the handler's own framing fields",
       {200, {{"content-length", "99"}, {"Transfer-Encoding", "chunked"}, {"X-A", "a"}}, "ok"},
       "HTTP/1.1 200 OK\r\nX-A: a\r\nContent-Length: 2\r\n\r\nok",
       "HTTP/1.1 200 OK\r\nX-A: a\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok"},
      {"no content",
       {204, {{"X-A", "a"}}, ""},
       "HTTP/1.1 204 No Content\r\nX-A: a\r\nContent-Length: 0\r\n\r\n",
       "HTTP/1.1 204 No Content\r\nX-A: a\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpServer answering(rt, {});
    answering.route("GET", "/",
                    [response = c.response](const HttpRequest&) -> Task<HttpResponse> { co_return response; });
    answering.start();
    const std::string both = http_exchange_raw(
        answering.port(), "GET / HTTP/1.1\r\nHost: x\r\n\r\nGET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(both, c.kept + c.closed);
    answering.stop();
  }
}

TEST_F(HttpServerTest, FailingHandlerGives500AndTheServerGoesOn) {
  routes.push_back([](HttpServer& s) {
    s.route("GET", "/fail", [](const HttpRequest&) -> Task<HttpResponse> {
      throw std::runtime_error("secret detail");
      co_return HttpResponse{};
    });
    s.route("GET", "/ok", answer_text("ok"));
  });
  start();
  TestHttpConnection connection(server->port());
  const auto failed = connection.send("GET", "/fail");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body.find("secret"), std::string::npos);
  EXPECT_EQ(connection.send("GET", "/ok").body, "ok");
}

TEST_F(HttpServerTest, KeepsConnectionsOpenUnlessAskedToClose) {
  routes.push_back([](HttpServer& s) { s.route("GET", "/", answer_text("hi")); });
  start();
  TestHttpConnection connection(server->port());
  EXPECT_TRUE(connection.send("GET", "/").keep_alive);
  EXPECT_TRUE(connection.send("GET", "/").keep_alive);
  EXPECT_FALSE(connection.send("GET", "/", {}, {{"Connection", "close"}}).keep_alive);
  EXPECT_THROW(connection.send("GET", "/"), HttpClientError);
}

TEST_F(HttpServerTest, RefusesBodiesOverTheLimit) {
  routes.push_back([](HttpServer& s) {
    s.route("POST", "/upload", [](const HttpRequest& request) -> Task<HttpResponse> {
      co_return HttpResponse::text(200, std::to_string(request.body.size()));
    });
  });
  start({.body_limit = 16});
  EXPECT_EQ(http_request(server->port(), "POST", "/upload", std::string(16, 'x')).body, "16");
  const auto refused = http_request(server->port(), "POST", "/upload", std::string(17, 'x'));
  EXPECT_EQ(refused.status, 413);
  EXPECT_FALSE(refused.keep_alive);
  // A large body that is still being sent gets the refusal too, not a reset connection.
  EXPECT_EQ(http_request(server->port(), "POST", "/upload", std::string(4 << 20, 'x')).status, 413);
  // So does a client that writes a body of 50 MB whole before it reads anything.
  const std::size_t whole = 50'000'000;
  const std::string written_whole =
      http_exchange_raw(server->port(),
                        "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(whole) + "\r\n\r\n" +
                            std::string(whole, 'x'),
                        20s);
  EXPECT_TRUE(written_whole.starts_with("HTTP/1.1 413")) << written_whole.substr(0, 200);
}

TEST_F(HttpServerTest, RefusesADeclaredOversizeBodyBeforeReadingIt) {
  routes.push_back([](HttpServer& s) {
    s.route("POST", "/upload", [](const HttpRequest&) -> Task<HttpResponse> { co_return HttpResponse::text(200, ""); });
  });
  start({.body_limit = 16, .too_large_text = "too big"});
  // Only the head is sent: an answer that waited for the announced body would never come.
  const std::string answer =
      http_exchange_raw(server->port(), "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000000\r\n\r\n", 5s);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 413")) << answer;
  EXPECT_TRUE(answer.ends_with("\r\n\r\ntoo big")) << answer;
  // A chunked body is refused once it passes the limit.
  const std::string chunked =
      http_exchange_raw(server->port(), "POST /upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n20\r\n" +
                                            std::string(32, 'x') + "\r\n0\r\n\r\n");
  EXPECT_TRUE(chunked.starts_with("HTTP/1.1 413")) << chunked;
}

TEST_F(HttpServerTest, AHeaderCheckRefusesBeforeTheBodyAndItsLimit) {
  std::atomic<int> handled = 0;
  routes.push_back([&](HttpServer& s) {
    s.route(
        "POST", "/guarded",
        [&](const HttpRequest& request) -> Task<HttpResponse> {
          ++handled;
          co_return HttpResponse::text(200, request.body);
        },
        [](const HttpRequest& head) -> std::optional<HttpResponse> {
          EXPECT_TRUE(head.body.empty());
          if (head.header("X-Key") == "k") return std::nullopt;
          return HttpResponse::text(401, "no key");
        });
  });
  start({.body_limit = 16});
  struct Case {
    std::string request;
    std::string answer_start;
  } cases[] = {
      // Refused on its head alone, with a body announced that never comes, over the limit or not.
      {"POST /guarded HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000000\r\n\r\n", "HTTP/1.1 401"},
      {"POST /guarded HTTP/1.1\r\nHost: x\r\nX-Key: nope\r\nContent-Length: 5\r\n\r\n", "HTTP/1.1 401"},
      // Accepted heads go on to the limit and the handler.
      {"POST /guarded HTTP/1.1\r\nHost: x\r\nX-Key: k\r\nContent-Length: 1000000000\r\n\r\n", "HTTP/1.1 413"},
      {"POST /guarded HTTP/1.1\r\nHost: x\r\nX-Key: k\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok",
       "HTTP/1.1 200"},
      // Other routes and methods never see the check.
      {"GET /guarded HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "HTTP/1.1 404"},
  };
  for (const auto& c : cases) {
    const std::string answer = http_exchange_raw(server->port(), c.request, 5s);
    EXPECT_TRUE(answer.starts_with(c.answer_start)) << c.request << "\n---\n" << answer;
  }
  EXPECT_EQ(handled, 1);
}

TEST_F(HttpServerTest, ClosesAnotherUsersConnectionUnanswered) {
  routes.push_back([](HttpServer& s) { s.route("GET", "/a", answer_text("a")); });
  std::atomic<bool> asked = false;
  HttpServerOptions options;
  options.client_owner = [&](const TcpEndpoint& client, const TcpEndpoint& own) -> std::optional<uid_t> {
    asked = true;
    EXPECT_EQ(own.port, server->port());
    EXPECT_NE(client.port, 0);
    return ::getuid() + 1;
  };
  start(options);
  EXPECT_EQ(http_exchange_raw(server->port(), "GET /a HTTP/1.1\r\nHost: x\r\n\r\n", 5s), "");
  EXPECT_TRUE(asked);
}

// At the real boundary: another local user (uid 65534) connects in a loop, sends a request and
// either closes at once (its socket then shows as root's in the kernel's table), resets, half-closes
// or waits for the answer. None of its requests reaches a handler, while this user's do.
TEST_F(HttpServerTest, AnotherLocalUsersRequestsNeverReachAHandler) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
  std::atomic<int> handled = 0;
  routes.push_back([&](HttpServer& s) {
    s.route("GET", "/a", [&](const HttpRequest&) -> Task<HttpResponse> {
      ++handled;
      co_return HttpResponse::text(200, "a");
    });
  });
  start();
  const std::uint16_t port = server->port();
  std::thread own_requests([&] {
    for (int i = 0; i < 20; ++i) EXPECT_EQ(http_request(port, "GET", "/a").body, "a");
  });
  const int status = testing::run_as_second_user([port] {
    static const char request[] = "GET /a HTTP/1.1\r\nHost: x\r\n\r\n";
    bool answered = false;
    // First a burst of clients that close at once, most of them before the server has taken
    // them from its queue; then the other ways of ending, in turn.
    for (int round = 0; round < 600; ++round) {
      const int fd = testing::connect_loopback(port);
      if (fd < 0) return 4;
      if (::write(fd, request, sizeof request - 1) != static_cast<ssize_t>(sizeof request - 1)) return 5;
      switch (round < 400 ? 0 : round % 4) {
        case 0:  // closes at once
          break;
        case 1: {  // resets at once
          linger abort{1, 0};
          ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
          break;
        }
        case 2:  // half-closes, then waits for an answer
          ::shutdown(fd, SHUT_WR);
          answered = testing::answered_within(fd, 2) || answered;
          break;
        default:  // waits for an answer
          answered = testing::answered_within(fd, 2) || answered;
      }
      ::close(fd);
    }
    return answered ? 1 : 0;
  });
  own_requests.join();
  EXPECT_EQ(status, 0) << "1: the other user got an answer; 4, 5, " << testing::kNotSecondUser
                       << ": the other user could not run";
  EXPECT_EQ(handled, 20);
}

TEST_F(HttpServerTest, AnswersExpectContinueAndMalformedRequests) {
  routes.push_back([](HttpServer& s) {
    s.route("POST", "/upload",
            [](const HttpRequest& request) -> Task<HttpResponse> { co_return HttpResponse::text(200, request.body); });
  });
  start();
  const std::string continued = http_exchange_raw(server->port(),
                                                  "POST /upload HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
                                                  "Content-Length: 4\r\nConnection: close\r\n\r\nbody");
  EXPECT_TRUE(continued.starts_with("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n")) << continued;
  EXPECT_TRUE(continued.ends_with("\r\n\r\nbody")) << continued;
  const std::string malformed = http_exchange_raw(server->port(), "NOT HTTP AT ALL\r\n\r\n");
  EXPECT_TRUE(malformed.starts_with("HTTP/1.1 400 Bad Request\r\n")) << malformed;
}

TEST_F(HttpServerTest, DroppedResponseClosesWithoutAnAnswer) {
  routes.push_back([](HttpServer& s) {
    s.route("GET", "/drop", [](const HttpRequest&) -> Task<HttpResponse> { co_return HttpResponse::dropped(); });
  });
  start();
  EXPECT_EQ(http_exchange_raw(server->port(), "GET /drop HTTP/1.1\r\nHost: x\r\n\r\n"), "");
}

TEST_F(HttpServerTest, StreamsChunksAsTheyAreWritten) {
  ShutdownSignal first_chunk_seen;
  routes.push_back([&](HttpServer& s) {
    s.stream_route("GET", "/events", [&](const HttpRequest&, ResponseStream& stream) -> Task<void> {
      HttpHeaders headers;
      headers.add("Content-Type", "text/event-stream");
      co_await stream.start(200, std::move(headers));
      co_await stream.write("data: one\n\n");
      // The client must have the first chunk before the second is written.
      co_await first_chunk_seen.wait();
      co_await stream.write("data: two\n\n");
    });
    s.stream_route("GET", "/silent", [](const HttpRequest&, ResponseStream&) -> Task<void> { co_return; });
    s.stream_route("GET", "/broken", [](const HttpRequest&, ResponseStream&) -> Task<void> {
      throw std::runtime_error("before any byte");
      co_return;
    });
  });
  start();
  TestHttpConnection connection(server->port());
  std::vector<std::string> chunks;
  const auto events = connection.send_streaming("GET", "/events", [&](std::string_view data) {
    chunks.emplace_back(data);
    first_chunk_seen.trigger();
  });
  EXPECT_EQ(events.status, 200);
  EXPECT_TRUE(events.chunked);
  EXPECT_EQ(events.headers.get("Content-Type"), "text/event-stream");
  EXPECT_EQ(chunks, (std::vector<std::string>{"data: one\n\n", "data: two\n\n"}));
  EXPECT_TRUE(events.keep_alive);
  // The same connection carries on after a finished stream.
  const auto silent = connection.send("GET", "/silent");
  EXPECT_EQ(silent.status, 200);
  EXPECT_EQ(silent.body, "");
  EXPECT_EQ(http_request(server->port(), "GET", "/broken").status, 500);
}

// A first chunk given to start() goes out with the head, in one write: the client's first read
// holds both, while the handler has written nothing more.
TEST_F(HttpServerTest, AFirstChunkGoesOutWithTheHead) {
  ShutdownSignal first_read;
  routes.push_back([&](HttpServer& s) {
    s.stream_route("GET", "/first", [&](const HttpRequest&, ResponseStream& stream) -> Task<void> {
      HttpHeaders headers;
      headers.add("Content-Type", "text/event-stream");
      co_await stream.start(200, std::move(headers), "data: zero\n\n");
      co_await first_read.wait();
      co_await stream.write("data: one\n\n");
    });
  });
  start();
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(server->port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  const std::string request = "GET /first HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  char buffer[4096];
  const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
  const std::string first(buffer, got > 0 ? static_cast<std::size_t>(got) : 0);
  first_read.trigger();
  std::string rest;
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) rest.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  EXPECT_TRUE(first.starts_with("HTTP/1.1 200")) << first;
  EXPECT_NE(first.find("Content-Type: text/event-stream\r\n"), std::string::npos) << first;
  EXPECT_TRUE(first.ends_with("\r\n\r\nc\r\ndata: zero\n\n\r\n")) << first;
  EXPECT_EQ(rest, "b\r\ndata: one\n\n\r\n0\r\n\r\n");
}

TEST_F(HttpServerTest, AStreamBrokenOffEndsWithoutItsLastChunk) {
  routes.push_back([](HttpServer& s) {
    s.stream_route("GET", "/cut", [](const HttpRequest&, ResponseStream& stream) -> Task<void> {
      co_await stream.start(200, {}, "part");
      stream.abort();
    });
    s.stream_route("GET", "/whole", [](const HttpRequest&, ResponseStream& stream) -> Task<void> {
      co_await stream.start(200, {}, "part");
    });
  });
  start();
  // Kept alive by the request, the connection still closes after the broken answer.
  const std::string cut = http_exchange_raw(server->port(), "GET /cut HTTP/1.1\r\nHost: x\r\n\r\n", 5s);
  EXPECT_TRUE(cut.starts_with("HTTP/1.1 200")) << cut;
  EXPECT_TRUE(cut.ends_with("\r\n\r\n4\r\npart\r\n")) << cut;
  const std::string whole =
      http_exchange_raw(server->port(), "GET /whole HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 5s);
  EXPECT_TRUE(whole.ends_with("4\r\npart\r\n0\r\n\r\n")) << whole;
}

TEST_F(HttpServerTest, ReportsItsPortAndRefusesABusyOne) {
  start();
  EXPECT_NE(server->port(), 0);
  EXPECT_EQ(server->base_url(), "http://127.0.0.1:" + std::to_string(server->port()));
  HttpServer second(rt, {.port = server->port()});
  EXPECT_THROW(second.start(), std::system_error);
}

// Answers far larger than the socket takes at once: what is not taken at once is written when the
// client reads on, in order and whole, for a plain answer and for a stream's chunks alike.
TEST_F(HttpServerTest, LargeAnswersArriveWholeAcrossPartialWrites) {
  std::string large;
  for (int i = 0; large.size() < 6 * 1024 * 1024; ++i) large += std::to_string(i) + ",";
  routes.push_back([&large](HttpServer& s) {
    s.route("GET", "/plain",
            [&large](const HttpRequest&) -> Task<HttpResponse> { co_return HttpResponse::text(200, large); });
    s.stream_route("GET", "/chunks", [&large](const HttpRequest&, ResponseStream& stream) -> Task<void> {
      co_await stream.start(200);
      const std::string_view all(large);
      for (std::size_t at = 0; at < all.size(); at += 1024 * 1024) {
        if (!co_await stream.write(all.substr(at, 1024 * 1024))) co_return;
      }
    });
  });
  start();
  TestHttpConnection connection(server->port());
  for (int round = 0; round < 2; ++round) {
    const auto plain = connection.send("GET", "/plain");
    EXPECT_EQ(plain.status, 200);
    EXPECT_EQ(plain.body.size(), large.size());
    EXPECT_TRUE(plain.body == large);
    const auto chunks = connection.send("GET", "/chunks");
    EXPECT_TRUE(chunks.chunked);
    EXPECT_EQ(chunks.body.size(), large.size());
    EXPECT_TRUE(chunks.body == large);
    EXPECT_TRUE(chunks.keep_alive);
  }
}

// A client that connects and never reads, for writes that cannot complete.
class SilentClient {
 public:
  explicit SilentClient(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    const int small = 4096;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw std::runtime_error("connect");
  }
  ~SilentClient() { ::close(fd_); }
  void send(std::string_view bytes) { ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), bytes.size()); }

 private:
  int fd_;
};

// The idle limit covers a request that stops half-way and a kept-alive connection that stays
// silent; each ends with the connection closed and no answer.
TEST_F(HttpServerTest, TheIdleLimitClosesSilentConnections) {
  routes.push_back([](HttpServer& s) { s.route("GET", "/", answer_text("hi")); });
  start({.idle_timeout = 200ms});
  for (const std::string_view partial :
       {"", "GET / HTTP/1.1\r\nHost: x\r\n", "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc"}) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(http_exchange_raw(server->port(), partial, 5s), "") << partial;
    EXPECT_GE(std::chrono::steady_clock::now() - started, 150ms) << partial;
  }
  TestHttpConnection kept(server->port());
  EXPECT_TRUE(kept.send("GET", "/").keep_alive);
  EXPECT_TRUE(kept.wait_closed_by_server());
}

// The limit is per read or write: a handler that works for several limits still answers, and a
// connection that keeps sending requests within the limit stays open for many limits in all.
TEST_F(HttpServerTest, TheIdleLimitCountsNeitherHandlerTimeNorEarlierTraffic) {
  routes.push_back([](HttpServer& s) {
    s.route("GET", "/slow", [](const HttpRequest&) -> Task<HttpResponse> {
      co_await sleep_for(500ms);
      co_return HttpResponse::text(200, "late");
    });
    s.stream_route("GET", "/slow-stream", [](const HttpRequest&, ResponseStream& stream) -> Task<void> {
      co_await stream.start(200);
      for (int i = 0; i < 3; ++i) {
        co_await sleep_for(200ms);
        if (!co_await stream.write("tick\n")) co_return;
      }
    });
    s.route("GET", "/", answer_text("hi"));
  });
  start({.idle_timeout = 150ms});
  TestHttpConnection connection(server->port());
  EXPECT_EQ(connection.send("GET", "/slow").body, "late");
  EXPECT_EQ(connection.send("GET", "/slow-stream").body, "tick\ntick\ntick\n");
  for (int i = 0; i < 8; ++i) {
    std::this_thread::sleep_for(60ms);
    const auto answer = connection.send("GET", "/");
    EXPECT_EQ(answer.body, "hi");
    EXPECT_TRUE(answer.keep_alive);
  }
}

// A client that stops reading a stream: the blocked write fails after the idle limit and the
// handler learns it from `write`.
TEST_F(HttpServerTest, AWriteTheClientNeverTakesFailsAfterTheIdleLimit) {
  using Clock = std::chrono::steady_clock;
  struct Seen {
    std::promise<Clock::time_point> refused;
    std::atomic<Clock::time_point> last_written{};
  };
  auto seen = std::make_shared<Seen>();  // the handler may outlive a failed test's locals
  routes.push_back([seen](HttpServer& s) {
    s.stream_route("GET", "/flood", [seen](const HttpRequest&, ResponseStream& stream) -> Task<void> {
      const std::string block(256 * 1024, 'x');
      for (int i = 0; i < 4096; ++i) {
        if (!co_await stream.write(block)) {
          seen->refused.set_value(Clock::now());
          co_return;
        }
        seen->last_written = Clock::now();
      }
    });
  });
  start({.idle_timeout = 300ms});
  SilentClient client(server->port());
  client.send("GET /flood HTTP/1.1\r\nHost: x\r\n\r\n");
  auto outcome = seen->refused.get_future();
  ASSERT_EQ(outcome.wait_for(10s), std::future_status::ready);
  EXPECT_GE(outcome.get() - seen->last_written.load(), 250ms);
}

TEST_F(HttpServerTest, StopLetsARunningExchangeFinishAndClosesIdleConnections) {
  ShutdownSignal entered, release;
  routes.push_back([&](HttpServer& s) {
    s.route("GET", "/slow", [&](const HttpRequest&) -> Task<HttpResponse> {
      entered.trigger();
      co_await release.wait();
      co_return HttpResponse::text(200, "finished");
    });
    s.route("GET", "/quick", answer_text("quick"));
  });
  start({.stop_grace = 30s});
  TestHttpConnection idle(server->port());
  idle.send("GET", "/quick");
  auto slow = std::async(std::launch::async, [&] { return http_request(server->port(), "GET", "/slow"); });
  ASSERT_TRUE(entered.wait_blocking_for(10s));
  auto stopped = std::async(std::launch::async, [&] { server->stop(); });
  // The idle connection is closed at once, while the slow exchange is still running.
  EXPECT_TRUE(idle.wait_closed_by_server());
  EXPECT_EQ(stopped.wait_for(0ms), std::future_status::timeout);
  release.trigger();
  stopped.get();
  const auto answer = slow.get();
  EXPECT_EQ(answer.body, "finished");
  EXPECT_FALSE(answer.keep_alive);
  EXPECT_THROW(http_request(server->port(), "GET", "/quick"), HttpClientError);
}

TEST_F(HttpServerTest, StopCancelsExchangesThatOutlastTheGracePeriod) {
  ShutdownSignal entered;
  routes.push_back([&](HttpServer& s) {
    s.route("GET", "/forever", [&](const HttpRequest&) -> Task<HttpResponse> {
      entered.trigger();
      co_await sleep_for(std::chrono::hours(1));
      co_return HttpResponse::text(200, "never");
    });
  });
  start({.stop_grace = 20ms});
  auto stuck = std::async(std::launch::async, [&] { return http_request(server->port(), "GET", "/forever"); });
  ASSERT_TRUE(entered.wait_blocking_for(10s));
  server->stop();
  EXPECT_THROW(stuck.get(), HttpClientError);
}

TEST_F(HttpServerTest, LongStreamEndsWhenTheServerStops) {
  ShutdownSignal streaming;
  routes.push_back([&](HttpServer& s) {
    s.stream_route("GET", "/ticks", [&](const HttpRequest&, ResponseStream& stream) -> Task<void> {
      while (!stream.stopping()) {
        if (!co_await stream.write("tick\n")) co_return;
        streaming.trigger();
        co_await sleep_for(2ms);
      }
      co_await stream.write("bye\n");
    });
  });
  start({.stop_grace = 30s});
  auto ticks = std::async(std::launch::async, [&] { return TestHttpConnection(server->port()).send("GET", "/ticks"); });
  ASSERT_TRUE(streaming.wait_blocking_for(10s));
  server->stop();
  const auto body = ticks.get().body;
  EXPECT_TRUE(body.starts_with("tick\n")) << body;
  EXPECT_TRUE(body.ends_with("bye\n")) << body;
}

TEST_F(HttpServerTest, RuntimeShutdownStopsTheServer) {
  routes.push_back([](HttpServer& s) { s.route("GET", "/", answer_text("hi")); });
  start();
  TestHttpConnection idle(server->port());
  idle.send("GET", "/");
  rt.stop();
  EXPECT_THROW(http_request(server->port(), "GET", "/"), HttpClientError);
  server->stop();  // nothing left to wait for
}

// The server's own stop and the runtime's shutdown at the same moment, many times over (four
// workers side by side): the two wake the server's stop watcher together.
TEST(HttpServerStopStress, StopsWhileTheRuntimeShutsDown) {
  auto rounds = [](int worker, int count) {
    for (int round = 0; round < count; ++round) {
      Runtime rt({.io_threads = 2, .blocking_threads = 1});
      HttpServer server(rt);
      // The port is free again once the server stops, and another worker's server may be given
      // it: only an answer that names this server's round is this server still answering.
      const std::string mine = "worker " + std::to_string(worker) + " round " + std::to_string(round);
      server.route("GET", "/round", answer_text(mine));
      server.start();
      const std::uint16_t port = server.port();
      std::thread shutdown([&] { rt.shutdown_signal().trigger(); });
      server.stop();
      shutdown.join();
      try {
        if (http_request(port, "GET", "/round").body == mine) {
          ADD_FAILURE() << "still answering after stop, " << mine;
          return;
        }
      } catch (const HttpClientError&) {
        // refused: stopped
      }
    }
  };
  std::vector<std::thread> workers;
  for (int worker = 0; worker < 4; ++worker) workers.emplace_back(rounds, worker, 500);
  for (auto& worker : workers) worker.join();
}

TEST(HttpQuery, DecodesPairsAndKeepsMalformedEscapes) {
  EXPECT_EQ(parse_query("a=1&&b=%41%2b+c&d&=e&f=%zz%4"),
            (QueryParams{{"a", "1"}, {"b", "A+ c"}, {"d", ""}, {"", "e"}, {"f", "%zz%4"}}));
  EXPECT_EQ(parse_query(""), QueryParams{});
  EXPECT_EQ(split_target("/p?q=1?2"), (std::pair<std::string, std::string>{"/p", "q=1?2"}));
}

}  // namespace
}  // namespace vantrel::runtime
