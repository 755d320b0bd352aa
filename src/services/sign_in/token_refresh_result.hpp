#pragma once

// TokenRefreshResult: what a token check or one refresh exchange came to.
//
//   Success          a token that may be used now (payload: the access token)
//   NoRefreshToken   from the exchange: no refresh token is stored; from a token check: nobody
//                    is signed in
//   AuthError        the service refused the exchange, or another failure that is not the
//                    network's (payload: the message)
//   ConnectionError  the service cannot be reached, answered with a server failure or a rate
//                    limit (payload: the reason)

#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel::services {

class TokenRefreshResult {
 public:
  enum class Kind : std::uint8_t { Success, NoRefreshToken, AuthError, ConnectionError };

  static TokenRefreshResult success(std::string access_token) { return {Kind::Success, std::move(access_token)}; }
  static TokenRefreshResult no_refresh_token() { return {Kind::NoRefreshToken, {}}; }
  static TokenRefreshResult auth_error(std::string message) { return {Kind::AuthError, std::move(message)}; }
  static TokenRefreshResult connection_error(std::string reason) { return {Kind::ConnectionError, std::move(reason)}; }

  Kind kind() const noexcept { return kind_; }
  bool is(Kind kind) const noexcept { return kind_ == kind; }
  // The access token of Success.
  const std::string& token() const noexcept { return payload_; }
  // The message of AuthError, the reason of ConnectionError.
  const std::string& message() const noexcept { return payload_; }

  // For log lines: `NoRefreshToken`, `AuthError("…")`, `ConnectionError("…")`. The token of a
  // Success is never written out: `Success(<token>)`.
  std::string diagnostic() const;

 private:
  TokenRefreshResult(Kind kind, std::string payload) : kind_(kind), payload_(std::move(payload)) {}

  Kind kind_;
  std::string payload_;
};

}  // namespace vantrel::services
