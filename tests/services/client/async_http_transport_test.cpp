// Transfers on the runtime's I/O threads: heads, pieces and ends as they arrive, a receiver that
// holds the transfer back, breaking off, failures, many transfers at once, the transport going
// first.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "runtime/http_server.hpp"
#include "runtime/runtime.hpp"
#include "services/client/http_transport.hpp"
#include "services/client/transfer_failure.hpp"

namespace vantrel::services {
namespace {

using namespace std::chrono_literals;

// Keeps what a transfer delivered; `hold` makes it refuse pieces (the transfer pauses).
class Recorder final : public HttpTransferReceiver {
 public:
  void on_head(std::uint16_t status, Headers headers) override {
    std::lock_guard lock(mutex_);
    ++heads_;
    status_ = status;
    headers_ = std::move(headers);
  }
  bool on_data(std::string_view data) override {
    std::lock_guard lock(mutex_);
    if (ended_) ++calls_after_end_;
    if (hold) {
      ++refused_;
      return false;
    }
    body_ += data;
    changed_.notify_all();
    return true;
  }
  void on_end(std::optional<TransferFailure> failure) override {
    std::lock_guard lock(mutex_);
    ++ends_;
    ended_ = true;
    failure_ = std::move(failure);
    changed_.notify_all();
  }
  // Waits until the transfer has ended (false after `limit`).
  bool wait_end(std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return ended_; });
  }
  // Waits until at least `bytes` of the body arrived.
  bool wait_body(std::size_t bytes, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return body_.size() >= bytes || ended_; }) && body_.size() >= bytes;
  }

  std::string body() const {
    std::lock_guard lock(mutex_);
    return body_;
  }
  std::optional<std::string> failure() const {
    std::lock_guard lock(mutex_);
    if (!failure_) return std::nullopt;
    return failure_->text;
  }
  bool idle_timeout() const {
    std::lock_guard lock(mutex_);
    return failure_ && failure_->idle_timeout;
  }
  std::uint16_t status() const {
    std::lock_guard lock(mutex_);
    return status_;
  }
  std::optional<std::string> header(std::string_view name) const {
    std::lock_guard lock(mutex_);
    for (const auto& [key, value] : headers_) {
      if (key == name) return value;
    }
    return std::nullopt;
  }
  // Heads, ends and pieces after the end: 1, 1, 0 for every transfer.
  std::tuple<int, int, int> counts() const {
    std::lock_guard lock(mutex_);
    return {heads_, ends_, calls_after_end_};
  }
  int refused() const {
    std::lock_guard lock(mutex_);
    return refused_;
  }

  std::atomic<bool> hold{false};

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int heads_ = 0;
  int ends_ = 0;
  int calls_after_end_ = 0;
  int refused_ = 0;
  bool ended_ = false;
  std::uint16_t status_ = 0;
  Headers headers_;
  std::string body_;
  std::optional<TransferFailure> failure_;
};

std::string piece(int stream, int index) {
  return "<" + std::to_string(stream) + ":" + std::to_string(index) + ">";
}

// Built outside the coroutines: g++ 12 cannot build braced values inside one.
runtime::HttpHeaders typed(const char* type) {
  return {{"Content-Type", type}};
}

// The far side, on a runtime of its own: /pieces/N streams 20 pieces naming N; /bulk sends 8 MiB
// at once; /endless writes until its reader goes; /echo answers with what it was sent; /headers
// lists the method, the header fields and the body it got.
class Peer {
 public:
  Peer() : server_(rt_, {.stop_grace = 300ms}) {
    server_.stream_route("*", "/*", [this](const runtime::HttpRequest& request, runtime::ResponseStream& answer) {
      return serve(request, answer);
    });
    server_.start();
  }
  ~Peer() { server_.stop(); }
  std::string url(std::string_view path) const { return server_.base_url() + std::string(path); }

  static constexpr std::size_t kBulk = 8 * 1024 * 1024;
  std::atomic<bool> endless_ended{false};
  std::atomic<int> requests{0};

 private:
  runtime::Task<void> serve(const runtime::HttpRequest& request, runtime::ResponseStream& answer) {
    ++requests;
    if (request.path == "/echo") {
      runtime::HttpResponse echo = runtime::HttpResponse::text(201, request.method + " " + request.body);
      echo.headers.add("X-Peer", "yes");
      co_await answer.respond(echo);
    } else if (request.path == "/headers") {
      std::string seen = request.method + "\n";
      for (const auto& [name, value] : request.headers) seen += name + ": " + value + "\n";
      runtime::HttpResponse listing = runtime::HttpResponse::text(200, seen + "body=" + request.body);
      co_await answer.respond(listing);
    } else if (request.path.starts_with("/pieces/")) {
      const int stream = std::stoi(request.path.substr(8));
      co_await answer.start(200, typed("text/plain"));
      for (int i = 0; i < 20; ++i) {
        if (!co_await answer.write(piece(stream, i))) co_return;
        co_await runtime::sleep_for(5ms);
      }
    } else if (request.path == "/bulk") {
      co_await answer.start(200, typed("application/octet-stream"));
      const std::string block(64 * 1024, 'b');
      for (std::size_t sent = 0; sent < kBulk; sent += block.size()) {
        if (!co_await answer.write(block)) co_return;
      }
    } else if (request.path == "/endless") {
      co_await answer.start(200, typed("text/plain"));
      const std::string tick = "tick\n";
      while (co_await answer.write(tick)) co_await runtime::sleep_for(10ms);
      endless_ended = true;
    } else {
      const runtime::HttpResponse missing = runtime::HttpResponse::text(404, "no");
      co_await answer.respond(missing);
    }
  }

  runtime::Runtime rt_;
  runtime::HttpServer server_;
};

// A port that accepts connections (the kernel's backlog) and never answers, unless its owner
// accepts on it.
class SilentPort {
 public:
  SilentPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot listen");
    }
    port_ = ntohs(address.sin_port);
  }
  ~SilentPort() { ::close(fd_); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1/messages"; }
  int fd() const { return fd_; }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// One connection on a raw socket: reads the request's head, writes `answer` in one go and then
// stays silent, the connection open, until it is destroyed. Nothing more arrives after the answer,
// so a reader that left bytes in its socket would get no further readiness for them.
class OneShotPeer {
 public:
  explicit OneShotPeer(std::string answer) : answer_(std::move(answer)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~OneShotPeer() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    ::shutdown(listener_.fd(), SHUT_RDWR);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(listener_.port()) + "/whole"; }
  // Waits until the whole answer was handed to the kernel.
  bool wait_written(std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return written_; });
  }

 private:
  void serve() {
    const int fd = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      head.append(buffer, static_cast<std::size_t>(got));
    }
    for (std::size_t sent = 0; sent < answer_.size();) {
      const ssize_t n = ::send(fd, answer_.data() + sent, answer_.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    std::unique_lock lock(mutex_);
    written_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return done_; });
    ::close(fd);
  }

  std::string answer_;
  SilentPort listener_;  // a listening socket; this peer accepts on it
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool written_ = false;
  bool done_ = false;
};

// Keep-alive connections on a raw socket: answers each request with its number ("1", "2", …)
// and closes the connection after every `per_connection` answers, without saying so first.
class ClosingPeer {
 public:
  // `on_next_request`: the close comes when the next request has arrived, unanswered.
  explicit ClosingPeer(int per_connection, bool on_next_request = false)
      : per_connection_(per_connection), on_next_request_(on_next_request) {
    thread_ = std::thread([this] { serve(); });
  }
  ~ClosingPeer() {
    ::shutdown(listener_.fd(), SHUT_RDWR);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(listener_.port()) + "/n"; }
  int connections() const { return connections_; }

 private:
  void serve() {
    for (int answered = 0;;) {
      const int fd = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      ++connections_;
      std::string received;
      char buffer[4096];
      for (int on_this = 0; on_this < per_connection_;) {
        const std::size_t end = received.find("\r\n\r\n");
        if (end == std::string::npos) {
          const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
          if (got <= 0) break;
          received.append(buffer, static_cast<std::size_t>(got));
          continue;
        }
        received.erase(0, end + 4);
        const std::string body = std::to_string(++answered);
        const std::string answer =
            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        if (::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(answer.size())) break;
        ++on_this;
      }
      while (on_next_request_ && received.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        received.append(buffer, static_cast<std::size_t>(got));
      }
      ::close(fd);
    }
  }

  const int per_connection_;
  const bool on_next_request_;
  std::atomic<int> connections_{0};
  SilentPort listener_;
  std::thread thread_;
};

HttpTransportOptions options() {
  return {.user_agent = "vantrel-test", .timeout = 0ms, .connect_timeout = 2s};
}

TEST(AsyncHttpTransport, DeliversTheHeadThePiecesAndOneEnd) {
  Peer peer;
  runtime::Runtime rt;
  AsyncHttpTransport transport(rt, options());

  auto streamed = std::make_shared<Recorder>();
  transport.start({"GET", peer.url("/pieces/7")}, streamed);
  auto posted = std::make_shared<Recorder>();
  HttpRequest post{"POST", peer.url("/echo"), {{"Content-Type", "text/plain"}}, std::string("hello \xff")};
  post.exact_headers = true;
  transport.start(post, posted);

  ASSERT_TRUE(streamed->wait_end());
  std::string expected;
  for (int i = 0; i < 20; ++i) expected += piece(7, i);
  EXPECT_EQ(streamed->failure(), std::nullopt);
  EXPECT_EQ(streamed->status(), 200);
  EXPECT_EQ(streamed->body(), expected);
  EXPECT_EQ(streamed->counts(), std::make_tuple(1, 1, 0));

  ASSERT_TRUE(posted->wait_end());
  EXPECT_EQ(posted->failure(), std::nullopt);
  EXPECT_EQ(posted->status(), 201);
  EXPECT_EQ(posted->header("X-Peer"), "yes");
  EXPECT_EQ(posted->body(), "POST hello \xff");
  EXPECT_EQ(posted->counts(), std::make_tuple(1, 1, 0));
}

TEST(AsyncHttpTransport, FailuresEndTheTransferWithTheirReason) {
  Peer peer;
  SilentPort silent;
  runtime::Runtime rt;
  AsyncHttpTransport transport(rt, options());
  HttpRequest never_answered{"POST", silent.url(), {}, std::string("{}")};
  never_answered.read_idle_limit = 300ms;
  HttpRequest injected{"GET", peer.url("/echo"), {{"X-Note", "a\r\nX-Injected: 1"}}};
  struct Case {
    const char* what;
    HttpRequest request;
    const char* reason;
    bool idle;  // ended by the read idle limit
  };
  const std::vector<Case> cases = {
      {"refused", {"GET", "http://ada:hunter2@127.0.0.1:1/v1/models"}, "connection refused", false},
      {"accepted and never answered", never_answered, "timed out: no data for 300 ms", true},
      {"a control character in a header", injected, "invalid HTTP header value for X-Note", false},
      {"not http", {"GET", "file:///etc/passwd"}, "error sending request for url (file:///etc/passwd)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto recorder = std::make_shared<Recorder>();
    const auto start = std::chrono::steady_clock::now();
    transport.start(c.request, recorder);
    ASSERT_TRUE(recorder->wait_end());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    const std::optional<std::string> failure = recorder->failure();
    ASSERT_TRUE(failure.has_value());
    EXPECT_NE(failure->find(c.reason), std::string::npos) << *failure;
    EXPECT_EQ(failure->find("hunter2"), std::string::npos) << *failure;
    EXPECT_EQ(std::get<1>(recorder->counts()), 1);
    EXPECT_EQ(recorder->idle_timeout(), c.idle);
  }
  EXPECT_EQ(peer.requests, 0);  // the injected header never went out
}

TEST(AsyncHttpTransport, AReceiverThatHoldsTheTransferPausesItWithoutBeingIdle) {
  Peer peer;
  runtime::Runtime rt;
  AsyncHttpTransport transport(rt, options());
  auto recorder = std::make_shared<Recorder>();
  HttpRequest request{"GET", peer.url("/bulk")};
  request.read_idle_limit = 300ms;
  recorder->hold = true;
  std::shared_ptr<HttpTransfer> transfer = transport.start(request, recorder);
  // Held four times the idle limit: nothing taken, nothing lost, no time-out.
  std::this_thread::sleep_for(1200ms);
  EXPECT_EQ(recorder->body(), "");
  EXPECT_GE(recorder->refused(), 1);
  EXPECT_LE(recorder->refused(), 2);  // paused, not asked again and again
  recorder->hold = false;
  transfer->resume();
  ASSERT_TRUE(recorder->wait_end(30s));
  EXPECT_EQ(recorder->failure(), std::nullopt);
  EXPECT_EQ(recorder->body(), std::string(Peer::kBulk, 'b'));
}

// The runtime's socket waits report a change of readiness, not readiness: bytes that the
// transport left in its socket would wait for a byte that never comes. An answer several times
// the transport's read size that lies whole in the socket (after a pause, or at once) is read to
// its end.
TEST(AsyncHttpTransport, AnAnswerLyingWholeInTheSocketIsReadToItsEnd) {
  std::string body;
  for (int i = 0; body.size() < 96 * 1024; ++i) body += std::to_string(i) + ",";
  const std::string answer =
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
      body;
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "held until the answer was written" : "taken as it comes");
    OneShotPeer peer(answer);
    runtime::Runtime rt;
    AsyncHttpTransport transport(rt, options());
    auto recorder = std::make_shared<Recorder>();
    recorder->hold = held;
    HttpRequest request{"GET", peer.url()};
    request.read_idle_limit = 2s;  // a stall ends as "timed out" instead of hanging
    std::shared_ptr<HttpTransfer> transfer = transport.start(request, recorder);
    if (held) {
      ASSERT_TRUE(peer.wait_written());
      std::this_thread::sleep_for(100ms);  // the last bytes reach the transport's socket
      recorder->hold = false;
      transfer->resume();
    }
    ASSERT_TRUE(recorder->wait_end(20s));
    EXPECT_EQ(recorder->failure(), std::nullopt);
    EXPECT_EQ(recorder->body().size(), body.size());
    EXPECT_TRUE(recorder->body() == body);
  }
}

TEST(AsyncHttpTransport, CancelOrTheTransportGoingEndsTheTransferAndItsConnection) {
  for (const bool transport_goes : {false, true}) {
    SCOPED_TRACE(transport_goes ? "the transport goes" : "cancel");
    Peer peer;
    runtime::Runtime rt;
    auto transport = std::make_unique<AsyncHttpTransport>(rt, options());
    auto recorder = std::make_shared<Recorder>();
    std::shared_ptr<HttpTransfer> transfer = transport->start({"GET", peer.url("/endless")}, recorder);
    ASSERT_TRUE(recorder->wait_body(10));
    if (transport_goes) {
      transport.reset();
    } else {
      transfer->cancel();
    }
    ASSERT_TRUE(recorder->wait_end());
    ASSERT_TRUE(recorder->failure().has_value());
    EXPECT_NE(recorder->failure()->find(transport_goes ? "the transport stopped" : "the receiver stopped the transfer"),
              std::string::npos)
        << *recorder->failure();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!peer.endless_ended && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(peer.endless_ended);
    transfer->cancel();  // again, after the end: nothing
    transfer->resume();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(std::get<1>(recorder->counts()), 1);
    EXPECT_EQ(std::get<2>(recorder->counts()), 0);
  }
}

TEST(AsyncHttpTransport, TwentyTransfersAtOnceEachGetTheirOwnAnswer) {
  Peer peer;
  runtime::Runtime rt;
  AsyncHttpTransport transport(rt, options());
  std::vector<std::shared_ptr<Recorder>> recorders;
  std::vector<std::thread> starters;
  for (int n = 0; n < 20; ++n) recorders.push_back(std::make_shared<Recorder>());
  for (int n = 0; n < 20; ++n) {
    starters.emplace_back([&, n] { transport.start({"GET", peer.url("/pieces/" + std::to_string(n))}, recorders[n]); });
  }
  for (std::thread& starter : starters) starter.join();
  for (int n = 0; n < 20; ++n) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(recorders[n]->wait_end(20s));
    std::string expected;
    for (int i = 0; i < 20; ++i) expected += piece(n, i);
    EXPECT_EQ(recorders[n]->failure(), std::nullopt);
    EXPECT_EQ(recorders[n]->body(), expected);
  }
}

// Handles of ended transfers are used again: nothing of one request may reach the next (a HEAD's
// no-body mode, a POST's body and headers, a time limit), whether the one before ended normally,
// was held and broken off, or failed.
TEST(AsyncHttpTransport, ATransferCarriesNothingOverFromTheOnesBefore) {
  Peer peer;
  SilentPort silent;
  runtime::Runtime rt;
  AsyncHttpTransport transport(rt, options());
  const auto run = [&](HttpRequest request) {
    auto recorder = std::make_shared<Recorder>();
    transport.start(std::move(request), recorder);
    EXPECT_TRUE(recorder->wait_end(20s));
    return recorder;
  };
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    OneShotPeer head_peer("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n");  // a HEAD's answer
    const auto head = run({"HEAD", head_peer.url()});
    EXPECT_EQ(head->failure(), std::nullopt);
    EXPECT_EQ(head->status(), 200);
    EXPECT_EQ(head->body(), "");
    const auto bulk = run({"GET", peer.url("/bulk")});
    EXPECT_EQ(bulk->failure(), std::nullopt);
    EXPECT_EQ(bulk->body().size(), Peer::kBulk);

    HttpRequest post{"POST",
                     peer.url("/headers"),
                     {{"X-Note", "first"}, {"Content-Type", "text/plain"}},
                     std::string("secret-body")};
    post.exact_headers = true;
    post.bearer_token = "token-one";
    post.time_limit = 5s;
    const auto posted = run(post);
    EXPECT_NE(posted->body().find("body=secret-body"), std::string::npos) << posted->body();
    const auto plain = run({"GET", peer.url("/headers")});
    EXPECT_EQ(plain->failure(), std::nullopt);
    EXPECT_TRUE(plain->body().starts_with("GET\n")) << plain->body();
    EXPECT_TRUE(plain->body().ends_with("body=")) << plain->body();
    for (const char* leftover : {"X-Note", "first", "token-one", "secret-body", "text/plain"}) {
      EXPECT_EQ(plain->body().find(leftover), std::string::npos) << leftover << " in " << plain->body();
    }

    auto held = std::make_shared<Recorder>();
    held->hold = true;
    std::shared_ptr<HttpTransfer> endless = transport.start({"GET", peer.url("/endless")}, held);
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (held->refused() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    EXPECT_GE(held->refused(), 1);  // it paused holding a piece
    endless->cancel();
    EXPECT_TRUE(held->wait_end());
    HttpRequest limited{"GET", silent.url()};
    limited.time_limit = 200ms;
    EXPECT_TRUE(run(limited)->failure().has_value());
    const auto after = run({"GET", peer.url("/echo")});
    EXPECT_EQ(after->failure(), std::nullopt);
    EXPECT_EQ(after->body(), "GET ");
  }
}

// A kept connection carries the next transfers; a server may close it at any moment, unannounced:
// between requests (the close reaches this side first: the connection is not used again), or just
// as the next request goes out on it (that request goes again, once, on a new connection). Every
// transfer ends with its own answer.
TEST(AsyncHttpTransport, KeptConnectionsCarryTheNextTransfersAndTheirClosingLosesNone) {
  struct Case {
    const char* what;
    int per_connection;
    bool on_next_request;
    int requests;
    int connections;
  };
  const std::vector<Case> cases = {
      {"closed after every third answer", 3, false, 12, 4},
      {"closed as the next request arrives", 1, true, 20, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClosingPeer peer(c.per_connection, c.on_next_request);
    runtime::Runtime rt;
    AsyncHttpTransport transport(rt, options());
    for (int n = 1; n <= c.requests; ++n) {
      SCOPED_TRACE(n);
      auto recorder = std::make_shared<Recorder>();
      transport.start({"GET", peer.url()}, recorder);
      ASSERT_TRUE(recorder->wait_end(10s));
      EXPECT_EQ(recorder->failure(), std::nullopt);
      EXPECT_EQ(recorder->body(), std::to_string(n));
      // After a connection's last answer, its close reaches this side before the next request.
      if (!c.on_next_request && n % c.per_connection == 0) std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(peer.connections(), c.connections);
  }
}

// What a peer sends that is no HTTP/1.x answer ends the transfer with a failure, bounded in what
// it holds; bytes beyond an answer are never taken for the answer to the next request.
TEST(AsyncHttpTransport, AnswersThatAreNotHttpFailAndExtraBytesAreNeverTheNextAnswer) {
  const std::vector<std::pair<std::string, const char*>> hostile = {
      {"HTTP/1.1 200 OK\r\nX-Long: " + std::string(1024 * 1024, 'a'), "head is too large"},
      {"SSH-2.0-OpenSSH_9.2\r\n", "not HTTP/1.x"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nnope\r\n", "chunked body is malformed"},
  };
  for (const auto& [answer, reason] : hostile) {
    SCOPED_TRACE(reason);
    OneShotPeer peer(answer);
    runtime::Runtime rt;
    AsyncHttpTransport transport(rt, options());
    auto recorder = std::make_shared<Recorder>();
    transport.start({"GET", peer.url()}, recorder);
    ASSERT_TRUE(recorder->wait_end());
    ASSERT_TRUE(recorder->failure().has_value());
    EXPECT_NE(recorder->failure()->find(reason), std::string::npos) << *recorder->failure();
  }

  OneShotPeer smuggler("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nxHTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\ny");
  runtime::Runtime rt;
  AsyncHttpTransport transport(rt, options());
  auto first = std::make_shared<Recorder>();
  transport.start({"GET", smuggler.url()}, first);
  ASSERT_TRUE(first->wait_end());
  EXPECT_EQ(first->body(), "x");
  ASSERT_TRUE(smuggler.wait_written());
  HttpRequest next{"GET", smuggler.url()};
  next.time_limit = 500ms;  // the peer accepts no second connection: the request times out
  auto second = std::make_shared<Recorder>();
  transport.start(next, second);
  ASSERT_TRUE(second->wait_end());
  EXPECT_TRUE(second->failure().has_value());
  EXPECT_EQ(second->body(), "");
}

// Each transfer's own timer: a transfer with a near limit ends on time while another one's far
// limit is already being waited for.
TEST(AsyncHttpTransport, ANearLimitEndsOnTimeWhileAFarOneWaits) {
  SilentPort silent;
  runtime::Runtime rt;
  AsyncHttpTransport transport(rt, options());
  HttpRequest far{"GET", silent.url()};
  far.time_limit = 60s;
  auto waiting = std::make_shared<Recorder>();
  std::shared_ptr<HttpTransfer> far_transfer = transport.start(far, waiting);
  // Past the connect limit (2 s), whose timer goes: only the far limit is waited for.
  std::this_thread::sleep_for(2500ms);
  HttpRequest near{"GET", silent.url()};
  near.time_limit = 300ms;
  auto recorder = std::make_shared<Recorder>();
  const auto started = std::chrono::steady_clock::now();
  transport.start(near, recorder);
  ASSERT_TRUE(recorder->wait_end(10s));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(recorder->failure().has_value());
  EXPECT_NE(recorder->failure()->find("timed out"), std::string::npos) << *recorder->failure();
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 3s);
  EXPECT_FALSE(waiting->wait_end(0ms));
  far_transfer->cancel();
  EXPECT_TRUE(waiting->wait_end());
}

// The limits of transfers that come and go share one watchdog: a near limit whose transfer has
// ended already neither ends a later transfer early nor leaves it without its own limit, and two
// transfers due at about the same time both end.
TEST(AsyncHttpTransport, ALimitOutlivingItsTransferLeavesTheNextTheirOwn) {
  Peer peer;
  SilentPort silent;
  runtime::Runtime rt;
  AsyncHttpTransport transport(rt, options());
  HttpRequest quick{"GET", peer.url("/echo")};
  quick.time_limit = 200ms;
  auto answered = std::make_shared<Recorder>();
  const auto started = std::chrono::steady_clock::now();
  transport.start(quick, answered);
  ASSERT_TRUE(answered->wait_end());
  EXPECT_FALSE(answered->failure().has_value());
  std::vector<std::shared_ptr<Recorder>> silent_ones;
  for (int i = 0; i < 2; ++i) {
    HttpRequest waits{"GET", silent.url()};
    waits.time_limit = 1s;
    silent_ones.push_back(std::make_shared<Recorder>());
    transport.start(waits, silent_ones.back());
  }
  for (const auto& recorder : silent_ones) {
    ASSERT_TRUE(recorder->wait_end(10s));
    ASSERT_TRUE(recorder->failure().has_value());
    EXPECT_NE(recorder->failure()->find("timed out after 1000 milliseconds"), std::string::npos)
        << *recorder->failure();
  }
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 5s);
}

}  // namespace
}  // namespace vantrel::services
