#include "services/http_transport.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "errors/app_error.hpp"

namespace vantrel::services {
namespace {

using namespace std::chrono_literals;

// A TCP socket bound to 127.0.0.1 on a port the system picked; optionally listening (the kernel
// then completes connections that nobody ever answers).
class LoopbackSocket {
 public:
  explicit LoopbackSocket(bool listening) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    socklen_t length = sizeof(address);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    if (listening) EXPECT_EQ(::listen(fd_, 4), 0);
  }
  ~LoopbackSocket() { close(); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api/v1/x"; }

 private:
  int fd_;
  int port_ = 0;
};

AppError failure_of(const HttpTransport& transport, const HttpRequest& request) {
  try {
    transport.perform(request);
  } catch (const AppError& error) {
    return error;
  }
  ADD_FAILURE() << "the request did not fail";
  return AppError::other("no failure");
}

TEST(HttpTransport, RefusedConnectionIsANetworkErrorSayingConnectionRefused) {
  LoopbackSocket closed(/*listening=*/false);
  const std::string url = closed.url();
  closed.close();
  const HttpTransport transport({"vantrel-test", 2s});

  const AppError error = failure_of(transport, {"GET", url, {}, std::nullopt, std::nullopt});
  EXPECT_EQ(error.kind(), AppError::Kind::Network);
  EXPECT_NE(error.detail().find("connection refused"), std::string::npos) << error.detail();
  EXPECT_EQ(error.title(), "Connection refused");
}

TEST(HttpTransport, SilentServerRunsIntoTheTimeLimit) {
  LoopbackSocket silent(/*listening=*/true);
  const HttpTransport transport({"vantrel-test", 200ms});

  const AppError error = failure_of(transport, {"GET", silent.url(), {}, std::nullopt, std::nullopt});
  EXPECT_EQ(error.kind(), AppError::Kind::Network);
  EXPECT_NE(error.detail().find("timed out"), std::string::npos) << error.detail();
  EXPECT_EQ(error.title(), "Connection timed out");
}

TEST(HttpTransport, ControlCharactersInHeadersFailBeforeSendingAndHideTheToken) {
  LoopbackSocket closed(/*listening=*/false);
  const HttpTransport transport({"vantrel-test", 2s});
  const AppError error = failure_of(transport, {"GET", closed.url(), {}, std::nullopt, "secret\r\nX-Injected: 1"});
  EXPECT_EQ(error.kind(), AppError::Kind::Network);
  EXPECT_NE(error.detail().find("invalid HTTP header value for Authorization"), std::string::npos);
  EXPECT_EQ(error.detail().find("secret"), std::string::npos);
}

TEST(HttpTransport, OnlyHttpAndHttpsAreSpoken) {
  const HttpTransport transport({"vantrel-test", 2s});
  const AppError error = failure_of(transport, {"GET", "file:///etc/passwd", {}, std::nullopt, std::nullopt});
  EXPECT_EQ(error.kind(), AppError::Kind::Network);
}

}  // namespace
}  // namespace vantrel::services
