/*
 * Exercises post_hook_event over real loopback connections. One test posts to the project's
 * HttpServer and checks what arrived; the others use RawPeer, whose lambda gets the bare socket
 * and can answer in chunks, stall, stop halfway or say nothing. The server or peer is started
 * first because its port is known only then; the test posts and looks at the outcome. answer_of
 * serves the tests that expect an answer, while the rest take the HookPostFailure out of the
 * variant and check its stage or text.
 */
#include "session/hook_post.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "runtime/http_server.hpp"
#include "runtime/runtime.hpp"

namespace vantrel::session {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A listener on 127.0.0.1 that accepts one connection and then runs `peer` with it.
class RawPeer {
 public:
  // The socket listens and its port is known before the thread starts, so a client may connect as
  // soon as the constructor returns; the backlog holds it until accept runs. The zeroed sin_port
  // lets the system choose a free port, which getsockname reads back.
  explicit RawPeer(std::function<void(int)> peer) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener_, 4), 0);
    EXPECT_EQ(::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, peer = std::move(peer)] {
      const int connection = ::accept(listener_, nullptr, nullptr);
      if (connection < 0) return;
      peer(connection);
      ::close(connection);
    });
  }
  // shutdown wakes an accept that is still waiting, so that join also returns when nobody ever
  // connected. The descriptor is closed only after the join, because the thread may still be using
  // it. A lambda that sleeps is waited for.
  ~RawPeer() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// Reads the request's head and its Content-Length body.
std::string read_request(int fd) {
  std::string request;
  char chunk[4096];
  // The search covers all bytes so far, not just the last chunk, so a blank line split over two
  // reads is still found. A closed or failed connection ends the loop with what has arrived.
  while (request.find("\r\n\r\n") == std::string::npos) {
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) return request;
    request.append(chunk, static_cast<std::size_t>(got));
  }
  return request;
}

// MSG_NOSIGNAL matters when the client gives up before the peer has finished, as in
// TheLimitCoversTheBodyToo: a write to the closed connection would otherwise raise SIGPIPE and end
// the test program.
void send_text(int fd, std::string_view text) {
  ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
}

// ADD_FAILURE marks the test as failed but lets it run on, so the caller gets a default answer to
// compare instead of a null pointer.
HookPostAnswer answer_of(const HookPostOutcome& outcome) {
  if (const auto* failure = std::get_if<HookPostFailure>(&outcome)) ADD_FAILURE() << failure->text;
  const auto* answer = std::get_if<HookPostAnswer>(&outcome);
  return answer ? *answer : HookPostAnswer{};
}

TEST(HookPost, SendsTheEventWithTheSecretAndReadsTheAnswer) {
  runtime::Runtime rt;
  runtime::HttpServer server(rt);
  runtime::HttpRequest seen;
  server.route("POST", "/hook", [&](const runtime::HttpRequest& request) -> runtime::Task<runtime::HttpResponse> {
    // The copy is made before the answer goes out, so it is complete by the time post_hook_event
    // returns an answer.
    seen = request;
    co_return runtime::HttpResponse::json(200, "{}");
  });
  server.start();
  const HookPostAnswer answer = answer_of(post_hook_event(server.port(), "s3cret", R"({"a":1})", 5s));
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "{}");
  EXPECT_EQ(seen.header("X-Hook-Secret"), "s3cret");
  EXPECT_EQ(seen.header("Content-Type"), "application/json");
  EXPECT_EQ(seen.body, R"({"a":1})");
}

TEST(HookPost, ReadsChunkedAndCloseDelimitedBodies) {
  // The first body comes in chunks of 3 and 4 bytes, {"a and ":1}, which join to {"a":1}; the
  // extension ;x=1 must not end up in it. The second has no length, so only the peer's close marks
  // its end.
  struct Case {
    std::string answer;
    std::string body;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\n{\"a\r\n4;x=1\r\n\":1}\r\n0\r\n\r\n", R"({"a":1})"},
      {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n[1,2]", "[1,2]"},
      {"HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n", ""},
  };
  for (const auto& c : cases) {
    RawPeer peer([&](int fd) {
      read_request(fd);
      send_text(fd, c.answer);
    });
    const HookPostAnswer answer = answer_of(post_hook_event(peer.port(), "s", "{}", 5s));
    EXPECT_EQ(answer.body, c.body) << c.answer;
  }
}

TEST(HookPost, ARefusalsBodyIsNotRead) {
  // The peer announces a body it never sends: waiting for it would run into the limit.
  RawPeer peer([](int fd) {
    read_request(fd);
    // Six of the 1000 bytes are sent, and even those must not show up in the body. The sleep that
    // follows has to stay longer than the 1s bound below, or a client that waits for the rest
    // would pass.
    send_text(fd, "HTTP/1.1 401 Unauthorized\r\nContent-Length: 1000\r\n\r\nunauth");
    std::this_thread::sleep_for(2s);
  });
  const auto started = Clock::now();
  const HookPostAnswer answer = answer_of(post_hook_event(peer.port(), "s", "{}", 10s));
  EXPECT_EQ(answer.status, 401);
  EXPECT_EQ(answer.body, "");
  EXPECT_LT(Clock::now() - started, 1s);
}

TEST(HookPost, APeerThatNeverAnswersRunsIntoTheLimit) {
  RawPeer peer([](int fd) {
    read_request(fd);
    std::this_thread::sleep_for(3s);
  });
  const auto started = Clock::now();
  const HookPostOutcome outcome = post_hook_event(peer.port(), "s", "{}", 500ms);
  const auto took = Clock::now() - started;
  const auto* failure = std::get_if<HookPostFailure>(&outcome);
  ASSERT_NE(failure, nullptr);
  // No response head has arrived, so the timeout belongs to the send stage; after the head it
  // would be read_body, as in the next test.
  EXPECT_EQ(failure->stage, HookPostFailure::Stage::send);
  EXPECT_EQ(failure->text, "error sending request for url (http://127.0.0.1:" + std::to_string(peer.port()) +
                               "/hook): operation timed out");
  // The window tells the 500ms limit from the peer's close after 3s, with 50ms of slack below it.
  EXPECT_GE(took, 450ms);
  EXPECT_LT(took, 2500ms);
}

TEST(HookPost, TheLimitCoversTheBodyToo) {
  // Headers at once, then a byte every 200 ms: each read makes progress, but the whole exchange
  // takes longer than the limit.
  RawPeer peer([](int fd) {
    read_request(fd);
    send_text(fd, "HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n");
    for (int i = 0; i < 20; ++i) {
      std::this_thread::sleep_for(200ms);
      send_text(fd, "x");
    }
  });
  const auto started = Clock::now();
  // After 700ms about three of the twenty bytes are in. A limit that started again with each read
  // would not fire at gaps of 200ms, and the call would take about 4s.
  const HookPostOutcome outcome = post_hook_event(peer.port(), "s", "{}", 700ms);
  const auto* failure = std::get_if<HookPostFailure>(&outcome);
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->stage, HookPostFailure::Stage::read_body);
  EXPECT_EQ(failure->text, "error decoding response body: operation timed out");
  EXPECT_LT(Clock::now() - started, 2s);
}

TEST(HookPost, CutShortOrRefusedConnections) {
  {
    RawPeer peer([](int fd) {
      read_request(fd);
      // Three of ten bytes, then the close when the lambda returns: a body shorter than announced
      // is a failure, not a short answer.
      send_text(fd, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
    });
    const HookPostOutcome outcome = post_hook_event(peer.port(), "s", "{}", 5s);
    const auto* failure = std::get_if<HookPostFailure>(&outcome);
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->stage, HookPostFailure::Stage::read_body);
    EXPECT_EQ(failure->text, "error decoding response body: connection closed before message completed");
  }
  {
    RawPeer peer([](int fd) { read_request(fd); });  // closes without a word
    const HookPostOutcome outcome = post_hook_event(peer.port(), "s", "{}", 5s);
    const auto* failure = std::get_if<HookPostFailure>(&outcome);
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->stage, HookPostFailure::Stage::send);
  }
  std::uint16_t closed_port = 0;
  {
    RawPeer peer([](int) {});
    closed_port = peer.port();
    post_hook_event(closed_port, "s", "{}", 1s);
  }
  // The peer has closed its listener at the end of the block, so the port it had now refuses
  // connections.
  const HookPostOutcome outcome = post_hook_event(closed_port, "s", "{}", 5s);
  const auto* failure = std::get_if<HookPostFailure>(&outcome);
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->text, "error sending request for url (http://127.0.0.1:" + std::to_string(closed_port) +
                               "/hook): Connection refused");
}

TEST(HookPost, ASecretThatCouldEndTheHeaderIsNeverSent) {
  // Written by the peer's thread, hence atomic. It stays false only if the secret is refused
  // before connecting; the CR LF in it would otherwise turn X-Other into a header of its own.
  std::atomic<bool> connected = false;
  RawPeer peer([&](int) { connected = true; });
  const HookPostOutcome outcome = post_hook_event(peer.port(), "abc\r\nX-Other: 1", "{}", 1s);
  const auto* failure = std::get_if<HookPostFailure>(&outcome);
  ASSERT_NE(failure, nullptr);
  EXPECT_TRUE(failure->text.ends_with("invalid X-Hook-Secret header value")) << failure->text;
  EXPECT_FALSE(connected);
}

}  // namespace
}  // namespace vantrel::session
