#include "services/client/http_transport.hpp"

#include <gtest/gtest.h>

#include <string>

#include "errors/app_error.hpp"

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

}  // namespace
}  // namespace vantrel::services
