/*
 * Tests both ends of an exchange in which one line of JSON is sent and one comes back over a Unix
 * socket. The client tests start a listener whose own thread plays a scripted peer, then call
 * query_control_socket and look at the outcome as an answer, a failure or not running. The daemon
 * tests join two descriptors with a socket pair instead, so a single thread can write the request,
 * let receive_control_request read it from the other end, and then read back whatever was sent.
 */
#include "services/instances/control_socket.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "json/json.hpp"
#include "runtime/unique_fd.hpp"
#include "runtime_test_support.hpp"
#include "services/instances/control_client.hpp"
#include "support/temp_env.hpp"

namespace vantrel::services {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using runtime::UniqueFd;
using types::api::ControlRequest;
using types::api::ControlResponse;
using types::api::DaemonStatus;
using vantrel::testing::TempDir;

// Short enough that a test which waits out the time stays quick, and small enough that a line of a
// few thousand bytes is already too long.
const ControlLimits quick{200ms, 1024};

// A listener on a Unix socket in a temporary directory that serves one connection with `serve`
// on its own thread.
class TestListener {
 public:
  // Once the constructor returns, a client can connect even if the thread has not reached accept
  // yet, because the kernel queues the connection on the listening socket.
  explicit TestListener(std::function<void(int fd)> serve) : path_(dir_.path() / "c.sock") {
    listener_ = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts zeroed, so copying at most one byte less than the field holds leaves the
    // path terminated.
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_.get(), 4) != 0) {
      throw std::runtime_error("cannot listen at " + path_.string());
    }
    // Started last, since the thread uses listener_ at once, and a throw above must not leave a
    // joinable thread behind. `serve` is moved into the closure because the parameter is gone when
    // the constructor returns.
    thread_ = std::thread([this, serve = std::move(serve)] {
      UniqueFd connection(::accept(listener_.get(), nullptr, nullptr));
      // The connection closes as soon as `serve` returns, which is how a client sees the end of
      // the stream.
      if (connection.open()) serve(connection.get());
    });
  }
  // The shutdown wakes an accept that no client has reached, so the join does not hang. It does
  // not touch an accepted connection: `serve` must come to its end by itself.
  ~TestListener() {
    ::shutdown(listener_.get(), SHUT_RDWR);
    thread_.join();
  }

  const fs::path& path() const { return path_; }

 private:
  // Declared first because path_ is built from it, and so destroyed last, after the listener is
  // closed.
  TempDir dir_;
  fs::path path_;
  UniqueFd listener_;
  std::thread thread_;
};

// Reads the request line and answers with `answer` verbatim.
std::function<void(int)> answering(std::string answer, std::string* request = nullptr) {
  // The answer is copied into the closure, but `request` stays a bare pointer: its string must
  // outlive the listener.
  return [answer, request](int fd) {
    // The request is taken off the socket even when nobody wants it, since closing a Unix socket
    // with unread input can give the client a reset instead of a plain end of stream.
    Result<std::string> line = read_control_line(fd, ControlLimits{});
    // Stored before the answer goes out, so a test that has its answer can look at the request.
    if (request && line) *request = line.value();
    static_cast<void>(write_control_line(fd, answer, ControlLimits{}));  // a peer gone is its own test
  };
}

// The two pids differ (77 and 78), so a mix-up between them would show in the decoded answer.
DaemonStatus sample_status() {
  DaemonStatus status;
  status.pid = 77;
  status.service_session_id = "sess_1";
  status.org_id = "org_1";
  status.capture_mode = "structured";
  status.uptime_secs = 12;
  status.claude_pid = 78;
  status.is_leader = true;
  return status;
}

TEST(ControlQuery, SendsOneRequestLineAndDecodesTheAnswer) {
  // Declared before the listener, whose thread writes to it.
  std::string request;
  TestListener listener(answering(json::write_compact(ControlResponse{sample_status()}) + "\n", &request));
  ControlOutcome outcome = query_control_socket(listener.path(), ControlRequest::Status, quick);
  ASSERT_NE(outcome.answer(), nullptr) << (outcome.failure() ? outcome.failure()->message() : "not running");
  ASSERT_NE(outcome.answer()->status(), nullptr);
  EXPECT_EQ(outcome.answer()->status()->claude_pid, 78u);
  EXPECT_TRUE(outcome.answer()->status()->is_leader);
  EXPECT_EQ(request, "{\"op\":\"status\"}\n");
}

// An answer that arrives but does not decode, even an empty one, is a Json failure; a line that
// cannot be read as text within the limits is an Io failure. The last case sends 2001 bytes
// against a limit of 1024.
TEST(ControlQuery, FailsOnAMalformedAnswerAndOnAPeerThatClosesWithoutOne) {
  struct Case {
    std::string answer;
    AppError::Kind kind;
  };
  const Case cases[] = {
      {"{\"kind\":\"stopping\"\n", AppError::Kind::Json},   // cut short
      {"{\"kind\":\"error\"}\n", AppError::Kind::Json},     // an error without its message
      {"", AppError::Kind::Json},                           // closed without answering
      {"\xff\n", AppError::Kind::Io},                       // not UTF-8
      {std::string(2000, ' ') + "\n", AppError::Kind::Io},  // beyond the line limit
  };
  for (const Case& c : cases) {
    // A listener serves a single connection, so each case needs its own.
    TestListener listener(answering(c.answer));
    ControlOutcome outcome = query_control_socket(listener.path(), ControlRequest::Stop, quick);
    ASSERT_NE(outcome.failure(), nullptr) << c.answer;
    EXPECT_EQ(outcome.failure()->kind(), c.kind) << c.answer << ": " << outcome.failure()->message();
  }
}

TEST(ControlQuery, GivesUpOnASilentPeerAfterTheTimeLimit) {
  std::atomic<bool> released{false};
  TestListener listener([&](int) {
    while (!released) std::this_thread::sleep_for(5ms);
  });
  auto started = std::chrono::steady_clock::now();
  ControlOutcome outcome = query_control_socket(listener.path(), ControlRequest::Status, quick);
  // Must come before the assertions: a failed ASSERT returns from the test, and the listener's
  // destructor would then wait for a peer that is still looping.
  released = true;
  ASSERT_NE(outcome.failure(), nullptr);
  EXPECT_EQ(outcome.failure()->io_code(), std::make_error_code(std::errc::timed_out));
  // Only the lower bound is checked, as the upper one would depend on how busy the machine is.
  EXPECT_GE(std::chrono::steady_clock::now() - started, quick.timeout);
}

TEST(ControlQuery, ReportsAMissingSocketAsNotRunningAndRefusesAForeignOne) {
  TempDir dir;
  EXPECT_TRUE(query_control_socket(dir.path() / "absent.sock", ControlRequest::Status, quick).not_running());

  TestListener listener([](int) {});
  // The socket belongs to this user, so expecting a different uid gives a foreign owner without
  // needing root.
  uid_t someone_else = ::geteuid() + 1;
  ControlOutcome refused = query_control_socket(listener.path(), ControlRequest::Status, quick, someone_else);
  ASSERT_NE(refused.failure(), nullptr);
  EXPECT_EQ(refused.failure()->message(), fmt::format("control socket {} owned by uid {} (expected {}); refusing",
                                                      listener.path().string(), ::geteuid(), someone_else));

  // Something exists at this path, so the result has to be a failure and not "not running".
  fs::path plain = dir.path() / "plain.sock";
  runtime_testing::write_text(plain, "");
  ControlOutcome not_a_socket = query_control_socket(plain, ControlRequest::Status, quick);
  ASSERT_NE(not_a_socket.failure(), nullptr);
  EXPECT_EQ(not_a_socket.failure()->kind(), AppError::Kind::Io);
}

// The sidecar's side of a connection, over a socket pair.
class DaemonSide : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    // Both ends belong to this process, so the peer uid that the daemon end sees is this process's
    // own.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    daemon_ = UniqueFd(fds[0]);
    client_ = UniqueFd(fds[1]);
  }
  void client_sends(std::string_view text) {
    ASSERT_EQ(::write(client_.get(), text.data(), text.size()), ssize_t(text.size()));
  }
  std::string client_receives() { return read_control_line(client_.get(), quick).value(); }

  UniqueFd daemon_;
  UniqueFd client_;
};

// The request is the first line only: the second line asks for the status, yet the result is Stop.
// Spaces before the object and the carriage return after it do no harm.
TEST_F(DaemonSide, ReadsARequestAndIgnoresItsExtraKeysAndTrailingText) {
  client_sends("  {\"op\":\"stop\",\"force\":true}\r\n{\"op\":\"status\"}\n");
  Result<ControlRequest> request = receive_control_request(daemon_.get(), quick);
  ASSERT_TRUE(request) << request.error().message();
  EXPECT_EQ(request.value(), ControlRequest::Stop);

  ASSERT_TRUE(send_control_response(daemon_.get(), ControlResponse{ControlResponse::Stopping{}}, quick));
  EXPECT_EQ(client_receives(), "{\"kind\":\"stopping\"}\n");
}

TEST_F(DaemonSide, AnswersABadRequestWithTheParserText) {
  client_sends("{\"op\":\"restart\"}\n");
  Result<ControlRequest> request = receive_control_request(daemon_.get(), quick);
  ASSERT_FALSE(request);
  EXPECT_EQ(request.error().kind(), AppError::Kind::Json);
  // Nothing here calls send_control_response: receive_control_request has sent the error itself
  // before returning it.
  std::string answer = client_receives();
  json::ReadResult<ControlResponse> decoded = types::api::read_control_response(answer);
  ASSERT_TRUE(decoded && decoded->error()) << answer;
  EXPECT_EQ(decoded->error()->message, "bad request: " + request.error().detail());
  EXPECT_NE(request.error().detail().find("restart"), std::string::npos) << request.error().detail();
}

TEST_F(DaemonSide, RejectsAPeerOfAnotherUserWithoutAnswering) {
  uid_t someone_else = ::geteuid() + 1;
  client_sends("{\"op\":\"stop\"}\n");
  Result<ControlRequest> request = receive_control_request(daemon_.get(), quick, someone_else);
  ASSERT_FALSE(request);
  EXPECT_EQ(request.error().message(),
            fmt::format("control socket peer uid {} != {}; rejecting", ::geteuid(), someone_else));
  // Closing the daemon's end lets the read below finish at once; an answer sent earlier would turn
  // up there as text.
  daemon_.close();
  Result<std::string> answer = read_control_line(client_.get(), quick);  // reset or end of stream
  EXPECT_TRUE(!answer || answer.value().empty()) << answer.value();
}

TEST_F(DaemonSide, BoundsTheTimeAndLengthOfTheRequestLine) {
  Result<ControlRequest> silent = receive_control_request(daemon_.get(), quick);
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().io_code(), std::make_error_code(std::errc::timed_out));

  // One byte over the limit and no line feed, on the same connection that has just timed out,
  // which shows that a timeout leaves it usable.
  client_sends(std::string(quick.max_line_bytes + 1, 'x'));
  Result<ControlRequest> endless = receive_control_request(daemon_.get(), quick);
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error().io_code(), std::make_error_code(std::errc::message_size));
}

}  // namespace
}  // namespace vantrel::services
