#pragma once

// How the sign-in paths read a failed service call: did the service reject the token, or could
// it not be reached at all? Everything else is some other failure.

#include <optional>
#include <string>

#include "errors/app_error.hpp"

namespace vantrel::services {

// The reason, when the error means the service cannot be reached or cannot answer now: a
// request that could not be sent or timed out (Network, ConnectionFailed), a server failure
// (ServerUnavailable, Api 500 and above) or a rate limit. None for every other error.
//   Network          the HTTP client's text
//   ConnectionFailed, ServerUnavailable   their message
//   Api >= 500       "Server error ({status}): {message}"
//   RateLimited      "Rate limited — try again in {n}s"
std::optional<std::string> connection_problem(const AppError& error);

// The service refused the token itself: 401 (AuthExpired) or 403.
bool rejects_token(const AppError& error);

}  // namespace vantrel::services
