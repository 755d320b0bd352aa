/*
 * Describes the outcome of a token refresh as text, with a fixed placeholder where the token would
 * stand and the payload quoted for the two error kinds.
 */
#include "services/token_refresh_result.hpp"

#include "errors/debug_quote.hpp"

namespace vantrel::services {

std::string TokenRefreshResult::diagnostic() const {
  switch (kind_) {
    case Kind::Success: return "Success(<token>)";
    case Kind::NoRefreshToken: return "NoRefreshToken";
    case Kind::AuthError: return "AuthError(" + debug_quoted(payload_) + ")";
    case Kind::ConnectionError: return "ConnectionError(" + debug_quoted(payload_) + ")";
  }
  return "NoRefreshToken";
}

}  // namespace vantrel::services
