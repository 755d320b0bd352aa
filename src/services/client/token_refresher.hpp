#pragma once

// The hook through which the service client asks the sign-in manager for a new token after a 401.
// The sign-in manager (AuthManager) implements it and is installed on a client with
// ApiClient::set_auth_manager; without one the client never refreshes.

#include <optional>
#include <string>

namespace vantrel::services {

// What one refresh exchange achieved, as far as the client cares.
struct TokenRefreshOutcome {
  // The new access token on success; the client puts it on itself.
  std::optional<std::string> access_token;
  // Otherwise the diagnostic rendering of the failed result, for the client's debug line.
  std::string failure;
};

class TokenRefresher {
 public:
  virtual ~TokenRefresher() = default;

  // Runs one refresh exchange after a request of the client that carried `rejected_token` (none
  // when it carried no token) was answered with 401. The client calls it at most once a minute, on
  // the thread of the failed request, holding none of its own locks; the exchange may itself send
  // requests through the client. It may throw AppError (a vault failure, say), which the client
  // logs and swallows.
  virtual TokenRefreshOutcome refresh_after_unauthorized(const std::optional<std::string>& rejected_token) = 0;
};

}  // namespace vantrel::services
