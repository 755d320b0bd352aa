/*
 * Renders a result for log lines; the payload is quoted for the two failure kinds only, so the
 * access token a Success keeps in the same field stays out.
 */
#include "services/sign_in/token_refresh_result.hpp"

#include "text/debug_quote.hpp"

namespace vantrel::services {

std::string TokenRefreshResult::diagnostic() const {
  switch (kind_) {
    case Kind::Success:
      return "Success(<token>)";
    case Kind::NoRefreshToken:
      return "NoRefreshToken";
    case Kind::AuthError:
      return "AuthError(" + text::debug_quoted(payload_) + ")";
    case Kind::ConnectionError:
      return "ConnectionError(" + text::debug_quoted(payload_) + ")";
  }
  return "NoRefreshToken";
}

}  // namespace vantrel::services
