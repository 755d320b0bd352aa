// The token checks and the refresh exchange of the sign-in manager.

#include <fmt/format.h>

#include "config/service_settings.hpp"
#include "errors/app_error.hpp"
#include "services/client/api_client.hpp"
#include "services/client/service_failure.hpp"
#include "services/client/sign_in_endpoints.hpp"
#include "services/sign_in/auth_manager.hpp"

namespace vantrel::services {
namespace {

// A stored token that expires within this many seconds is refreshed before use.
constexpr std::int64_t kRefreshMarginSeconds = 300;

constexpr std::string_view kSessionExpired = "Session expired. Please sign in again.";

// What a failed exchange tells the caller: the service could not be reached, or it (or
// something else) refused.
TokenRefreshResult classify_refresh_failure(const AppError& error) {
  if (std::optional<std::string> reason = connection_problem(error)) {
    return TokenRefreshResult::connection_error(std::move(*reason));
  }
  if (error.is(AppError::Kind::Api)) return TokenRefreshResult::auth_error(error.detail());
  return TokenRefreshResult::auth_error(error.message());
}

}  // namespace

std::shared_ptr<AuthManager> AuthManager::create_installed(std::shared_ptr<ApiClient> api, Hooks hooks) {
  auto manager = std::make_shared<AuthManager>(api, std::move(hooks));
  api->set_auth_manager(manager);
  return manager;
}

bool AuthManager::needs_refresh() const {
  if (config::env_token()) return false;
  const std::optional<std::int64_t> expires_at = token_expires_at();
  if (!expires_at) return true;
  return *expires_at <= hooks_.now_unix_seconds() + kRefreshMarginSeconds;
}

bool AuthManager::is_token_valid() const {
  if (config::env_token()) return true;
  const std::optional<std::int64_t> expires_at = token_expires_at();
  return expires_at && *expires_at > hooks_.now_unix_seconds();
}

bool AuthManager::apply_token() const {
  // VANTREL_TOKEN, when set, comes first.
  std::optional<std::string> token = get_access_token();
  if (!token) return false;
  api_->set_token(std::move(*token));
  return true;
}

TokenRefreshResult AuthManager::refresh_tokens() const {
  const std::optional<std::string> refresh_token = get_refresh_token();
  if (!refresh_token) {
    log_line("REFRESH", "no refresh token available in vault, skipping refresh");
    return TokenRefreshResult::no_refresh_token();
  }
  std::optional<std::string> email;
  try {
    email = get_user_email();
  } catch (const AppError&) {
    // Only kept across the refresh; a vault that cannot say it loses nothing else.
  }

  std::optional<types::api::AuthTokenResponse> answer;
  try {
    answer = refresh_access_token(*api_, *refresh_token);
  } catch (const AppError& error) {
    log_line("ERROR", fmt::format("[REFRESH] Token refresh failed: {}", error.message()));
    return classify_refresh_failure(error);
  }

  save_tokens(TokenSet{
      .access_token = answer->access_token,
      .refresh_token = answer->refresh_token ? answer->refresh_token : refresh_token,
      .expires_at = hooks_.now_unix_seconds() + answer->expires_in,
      .user_email = std::move(email),
  });
  return TokenRefreshResult::success(std::move(answer->access_token));
}

TokenRefreshResult AuthManager::get_valid_token() const {
  if (std::optional<std::string> token = config::env_token()) return TokenRefreshResult::success(std::move(*token));
  const std::optional<std::string> stored = get_access_token();
  if (!stored) return TokenRefreshResult::no_refresh_token();
  if (!needs_refresh()) return TokenRefreshResult::success(*stored);

  TokenRefreshResult refreshed = refresh_tokens();
  switch (refreshed.kind()) {
    case TokenRefreshResult::Kind::Success:
      return refreshed;
    case TokenRefreshResult::Kind::NoRefreshToken:
    case TokenRefreshResult::Kind::AuthError:
      if (is_token_valid()) return TokenRefreshResult::success(*stored);
      return TokenRefreshResult::auth_error(std::string(kSessionExpired));
    case TokenRefreshResult::Kind::ConnectionError:
      if (!is_token_valid()) return refreshed;
      log_line("AUTH", "API unreachable but token still valid, continuing");
      return TokenRefreshResult::success(*stored);
  }
  return refreshed;
}

TokenRefreshOutcome AuthManager::refresh_after_unauthorized() {
  TokenRefreshResult result = refresh_tokens();
  if (result.is(TokenRefreshResult::Kind::Success)) return {result.token(), {}};
  return {std::nullopt, result.diagnostic()};
}

void AuthManager::log_line(std::string_view component, std::string_view message) const {
  hooks_.log(component, message);
}

}  // namespace vantrel::services
