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

// How long a failed exchange is remembered, so that the same refresh token is not sent again at
// once (the refresh after a 401 and the command's own retry of the same call, for one).
constexpr std::int64_t kFailureMemorySeconds = 60;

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

TokenRefreshResult AuthManager::refresh_tokens(const std::optional<std::string>& held_access_token) const {
  std::optional<TokenRefreshResult> result;
  {
    // Held for the whole exchange: the exchanges of all processes follow one another, and no
    // sign-out or other store can come between what is sent and what is stored.
    VaultLock lock = acquire_write_lock(lock_path_);
    result = refresh_locked(held_access_token);
  }
  if (result->is(TokenRefreshResult::Kind::Success)) api_->set_token(result->token());
  return std::move(*result);
}

TokenRefreshResult AuthManager::refresh_locked(const std::optional<std::string>& held_access_token) const {
  std::optional<StoredTokens> stored = read_tokens_locked(LoadRetry::OnceWithLog);
  if (!stored || !stored->refresh_token) {
    if (stored) log_line("VAULT", "get_refresh_token: no refresh token in vault");
    log_line("REFRESH", "no refresh token available in vault, skipping refresh");
    return TokenRefreshResult::no_refresh_token();
  }
  const std::string refresh_token = *stored->refresh_token;
  if (held_access_token && stored->access_token && *stored->access_token != *held_access_token) {
    log_line("REFRESH", "the vault holds a newer token than the one in use, skipping refresh");
    return TokenRefreshResult::success(*stored->access_token);
  }
  if (std::optional<TokenRefreshResult> earlier = recent_failure(refresh_token)) {
    log_line("REFRESH", fmt::format("this refresh token failed less than a minute ago, not sending it again: {}",
                                    earlier->diagnostic()));
    return std::move(*earlier);
  }

  std::optional<types::api::AuthTokenResponse> answer;
  try {
    answer = refresh_access_token(*api_, refresh_token);
  } catch (const AppError& error) {
    log_line("ERROR", fmt::format("[REFRESH] Token refresh failed: {}", error.message()));
    TokenRefreshResult failure = classify_refresh_failure(error);
    remember_failure(refresh_token, failure);
    return failure;
  }

  // Only something that ignores the lock (the files removed by hand, say) can have changed the
  // vault meanwhile; a sign-out must still stick, and a newer token must not be replaced.
  std::optional<StoredTokens> current = read_tokens_locked(LoadRetry::OnceWithLog);
  if (!current) {
    log_line("REFRESH", "the vault is gone (signed out during the refresh), the new tokens are dropped");
    return TokenRefreshResult::no_refresh_token();
  }
  if (current->refresh_token != refresh_token) {
    log_line("REFRESH", "the vault holds another refresh token now, the new tokens are dropped");
    if (!current->access_token) return TokenRefreshResult::no_refresh_token();
    return TokenRefreshResult::success(*current->access_token);
  }
  store_locked(current->vault, TokenSet{
                                   .access_token = answer->access_token,
                                   .refresh_token = answer->refresh_token ? answer->refresh_token : refresh_token,
                                   .expires_at = hooks_.now_unix_seconds() + answer->expires_in,
                                   .user_email = current->user_email,
                               });
  return TokenRefreshResult::success(std::move(answer->access_token));
}

std::optional<TokenRefreshResult> AuthManager::recent_failure(const std::string& refresh_token) const {
  std::lock_guard lock(failed_exchange_mutex_);
  if (!failed_exchange_ || failed_exchange_->refresh_token != refresh_token) return std::nullopt;
  const std::int64_t age = hooks_.now_unix_seconds() - failed_exchange_->at;
  if (age < 0 || age >= kFailureMemorySeconds) return std::nullopt;
  return failed_exchange_->result;
}

void AuthManager::remember_failure(const std::string& refresh_token, const TokenRefreshResult& result) const {
  std::lock_guard lock(failed_exchange_mutex_);
  failed_exchange_ = FailedExchange{refresh_token, result, hooks_.now_unix_seconds()};
}

TokenRefreshResult AuthManager::get_valid_token() const {
  if (std::optional<std::string> token = config::env_token()) return TokenRefreshResult::success(std::move(*token));
  // The token and its expiry from one load: read apart, another process's refresh could come
  // between them and pair the old token with the new expiry.
  const std::optional<StoredTokens> tokens = read_tokens();
  if (!tokens || !tokens->access_token) return TokenRefreshResult::no_refresh_token();
  const std::string& stored = *tokens->access_token;
  const bool due = !tokens->expires_at || *tokens->expires_at <= hooks_.now_unix_seconds() + kRefreshMarginSeconds;
  if (!due) return TokenRefreshResult::success(stored);

  TokenRefreshResult refreshed = refresh_tokens(stored);
  switch (refreshed.kind()) {
    case TokenRefreshResult::Kind::Success:
      return refreshed;
    case TokenRefreshResult::Kind::NoRefreshToken:
    case TokenRefreshResult::Kind::AuthError:
      if (is_token_valid()) return TokenRefreshResult::success(stored);
      return TokenRefreshResult::auth_error(std::string(kSessionExpired));
    case TokenRefreshResult::Kind::ConnectionError:
      if (!is_token_valid()) return refreshed;
      log_line("AUTH", "API unreachable but token still valid, continuing");
      return TokenRefreshResult::success(stored);
  }
  return refreshed;
}

TokenRefreshOutcome AuthManager::refresh_after_unauthorized(const std::optional<std::string>& rejected_token) {
  if (config::env_token()) return {std::nullopt, "VANTREL_TOKEN is set, and its token is never refreshed"};
  TokenRefreshResult result = refresh_tokens(rejected_token);
  if (result.is(TokenRefreshResult::Kind::Success)) return {result.token(), {}};
  return {std::nullopt, result.diagnostic()};
}

void AuthManager::log_line(std::string_view component, std::string_view message) const {
  hooks_.log(component, message);
}

}  // namespace vantrel::services
