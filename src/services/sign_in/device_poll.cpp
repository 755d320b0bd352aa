// Waiting for the user to approve a device code.

#include <algorithm>
#include <chrono>

#include "errors/app_error.hpp"
#include "services/client/api_client.hpp"
#include "services/client/sign_in_endpoints.hpp"
#include "services/sign_in/auth_manager.hpp"

namespace vantrel::services {
namespace {

using std::chrono::seconds;

constexpr int kMaxPolls = 120;
// Even a service that asks for no pause is not polled faster than this.
constexpr seconds kShortestPollPause{1};
// After a rate-limited poll: the service's delay, but at least 5 s and at most 60 s.
constexpr std::uint64_t kRateLimitPauseMin = 5;
constexpr std::uint64_t kRateLimitPauseMax = 60;

seconds rate_limit_pause(std::uint64_t retry_after) {
  return seconds(std::clamp(retry_after, kRateLimitPauseMin, kRateLimitPauseMax));
}

}  // namespace

TokenSet AuthManager::poll_for_token(const types::api::AuthDeviceResponse& device) const {
  const seconds pause = std::max(seconds(device.interval), kShortestPollPause);
  const std::int64_t code_expires_at = hooks_.now_unix_seconds() + device.expires_in;

  for (int polls = 0; polls < kMaxPolls; ++polls) {
    hooks_.sleep(pause);
    if (hooks_.now_unix_seconds() >= code_expires_at) break;
    std::optional<types::api::AuthTokenResponse> answer;
    try {
      answer = poll_device_token(*api_, device.device_code);
    } catch (const AppError& error) {
      if (error.is(AppError::Kind::AuthorizationPending)) continue;
      if (!error.is(AppError::Kind::RateLimited)) throw;
      // The next poll still waits its own pause after this one.
      hooks_.sleep(rate_limit_pause(error.retry_after()));
      continue;
    }
    TokenSet tokens{
        .access_token = std::move(answer->access_token),
        .refresh_token = std::move(answer->refresh_token),
        .expires_at = hooks_.now_unix_seconds() + answer->expires_in,
        .user_email = std::nullopt,
    };
    save_tokens(tokens);
    return tokens;
  }
  throw AppError::other("Device code expired");
}

}  // namespace vantrel::services
