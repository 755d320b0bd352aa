#include "services/client/http_transport.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "errors/app_error.hpp"
#include "support/fake_service.hpp"

namespace vantrel::services {
namespace {

using namespace std::chrono_literals;

AppError failure_of(const HttpTransport& transport, const HttpRequest& request) {
  try {
    transport.perform(request);
  } catch (const AppError& error) {
    return error;
  }
  ADD_FAILURE() << "the request did not fail";
  return AppError::other("no failure");
}

// Both requests fail before anything is sent, so the address is never contacted.
TEST(HttpTransport, ControlCharactersInHeadersFailBeforeSendingAndHideTheToken) {
  const HttpTransport transport({"vantrel-test", 2s});
  const AppError error =
      failure_of(transport, {"GET", "http://127.0.0.1:9/x", {}, std::nullopt, "secret\r\nX-Injected: 1"});
  EXPECT_EQ(error.kind(), AppError::Kind::Network);
  EXPECT_NE(error.detail().find("invalid HTTP header value for Authorization"), std::string::npos);
  EXPECT_EQ(error.detail().find("secret"), std::string::npos);
}

TEST(HttpTransport, OnlyHttpAndHttpsAreSpoken) {
  const HttpTransport transport({"vantrel-test", 2s});
  const AppError error = failure_of(transport, {"GET", "file:///etc/passwd", {}, std::nullopt, std::nullopt});
  EXPECT_EQ(error.kind(), AppError::Kind::Network);
}

// A peer on 127.0.0.1 that answers one request with `body`, sent without a length and ended by
// closing the connection, so that only the reader can tell how long it is.
class StreamingPeer {
 public:
  explicit StreamingPeer(std::size_t body_size) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot listen");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, body_size] { serve(body_size); });
  }
  ~StreamingPeer() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/stream"; }

 private:
  void serve(std::size_t body_size) {
    const int connection = ::accept(listener_, nullptr, nullptr);
    if (connection < 0) return;
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t got = ::read(connection, buffer, sizeof buffer);
      if (got <= 0) break;
      request.append(buffer, static_cast<std::size_t>(got));
    }
    std::string answer = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(body_size, 'x');
    std::size_t sent = 0;
    while (sent < answer.size()) {
      const ssize_t wrote = ::send(connection, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
      if (wrote <= 0) break;  // the reader gave up
      sent += static_cast<std::size_t>(wrote);
    }
    ::close(connection);
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

TEST(HttpTransport, AnswersBeyondTheRequestsLimitAreRefusedWithOrWithoutALength) {
  const HttpTransport transport({"vantrel-test", 10s});
  testing::FakeService fake;  // announces the length
  constexpr std::size_t kLimit = 1000;
  for (const std::size_t size : {kLimit, kLimit + 1}) {
    SCOPED_TRACE(size);
    fake.on("GET", "/sized").reply(200, std::string(size, 'x'));
    StreamingPeer streaming(size);
    for (const std::string& url : {fake.url() + "/sized", streaming.url()}) {
      HttpRequest request{"GET", url};
      request.max_response_bytes = kLimit;
      if (size == kLimit) {
        EXPECT_EQ(transport.perform(request).body.size(), kLimit) << url;
      } else {
        const AppError error = failure_of(transport, request);
        EXPECT_EQ(error.kind(), AppError::Kind::Other);
        EXPECT_EQ(error.message(), "The answer from " + url + " is larger than 1000 bytes and was refused");
      }
    }
  }
  // Without a limit of its own a request may take 64 MiB.
  EXPECT_EQ(HttpRequest{}.max_response_bytes, 64u * 1024 * 1024);
}

TEST(HttpTransport, ABodilessPostIsNoEmptyForm) {
  const HttpTransport transport({"vantrel-test", 10s});
  testing::FakeService fake;
  fake.on("POST", "/device").reply(200, "{}");
  transport.perform({"POST", fake.url() + "/device"});
  transport.perform({"POST", fake.url() + "/device", {}, std::string(R"({"a":1})")});
  const auto requests = fake.requests("POST", "/device");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("Content-Type"), std::nullopt);
  EXPECT_EQ(requests[0].body, "");
  EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
}

TEST(HttpTransport, ErrorTextsShowTheAddressWithoutItsCredentials) {
  const HttpTransport transport({"vantrel-test", 2s});
  // Port 1 of the loopback address: refused at once.
  const AppError refused = failure_of(transport, {"GET", "http://ada:hunter2@127.0.0.1:1/api/v1/auth/me"});
  EXPECT_EQ(refused.kind(), AppError::Kind::Network);
  EXPECT_NE(refused.detail().find("(http://127.0.0.1:1/api/v1/auth/me)"), std::string::npos) << refused.detail();
  EXPECT_EQ(refused.detail().find("hunter2"), std::string::npos) << refused.detail();
  const AppError bad_header = failure_of(transport, {"GET", "http://ada:hunter2@127.0.0.1:1/x", {{"X", "a\nb"}}});
  EXPECT_EQ(bad_header.detail().find("hunter2"), std::string::npos) << bad_header.detail();
}

}  // namespace
}  // namespace vantrel::services
