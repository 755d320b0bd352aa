#pragma once

// AuthManager: the sign-in manager. It is the only component that reads or writes the token
// vault, and it puts the token on the service client it was built over.
//
//   auto api = std::make_shared<ApiClient>(...);
//   AuthManager auth(api);
//   auth.save_tokens({.access_token = "a1", .refresh_token = "r1", .expires_at = now + 3600});
//   std::optional<std::string> token = auth.get_access_token();   // VANTREL_TOKEN wins
//
// The vault is three files in the configuration directory, named for the service deployment
// (auth{suffix}.vault, .auth{suffix}.key, auth{suffix}.lock). Several processes use them at
// once: every read holds a shared and every write an exclusive flock on the lock file, and
// the vault and key files are only ever replaced whole, by rename. Every operation loads the
// files anew; nothing is cached. All operations block the calling thread.
//
// Errors are thrown as AppError::Storage. The readers report lock failures and files the user must
// put right (a key file that others may read, a vault or key that is no regular file); a vault
// that cannot be loaded otherwise reads as "not signed in".
//
// Keeping the token fresh (token_refresh.cpp). A command puts its token on its client with
// apply_token, or get_valid_token where it may offer sign-in:
//
//   auto api = ApiClient::create();
//   auto auth = AuthManager::create_installed(api);   // also refreshes after a 401 of `api`
//   TokenRefreshResult token = auth->get_valid_token();
//
// VANTREL_TOKEN, when set, is used unchanged: never stored, refreshed or expiring. A vault token
// is exchanged for new tokens at POST /auth/refresh when it expires within 300 s, or after the
// service rejected it. Exchanges are serialised between all processes: one holds the vault's
// exclusive lock for the whole exchange, and the next one, finding tokens other than those it
// held, uses them instead of exchanging again. A result is stored only while the vault still
// holds the refresh token that was sent, so a sign-out during an exchange sticks and a late
// answer never replaces a newer token. Everything here blocks the calling thread; asynchronous
// code runs it on the blocking pool.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "services/client/token_refresher.hpp"
#include "services/sign_in/token_refresh_result.hpp"
#include "services/vault/vault_keys.hpp"
#include "services/vault/vault_lock.hpp"
#include "services/vault/vault_record.hpp"

namespace vantrel::types::api {
struct AuthDeviceResponse;
}

namespace vantrel::services {

class ApiClient;

// The suffix of the vault file names for an API base URL: "-dev" for a local service
// ("localhost" or "127.0.0.1" anywhere in the URL), "-staging" when it contains "staging",
// else empty, so no two deployments share a vault.
std::string deployment_suffix(std::string_view api_base_url);

// What save_tokens stores. Missing optional values keep what the vault holds; a missing
// expiry means one hour from now.
struct TokenSet {
  std::string access_token{};
  std::optional<std::string> refresh_token{};
  std::optional<std::int64_t> expires_at{};  // Unix seconds
  std::optional<std::string> user_email{};
};

// A vault record together with the keys that open it.
struct LoadedVault {
  VaultRecord record;
  VaultKeys keys;
};

// The tokens of one load of the vault (empty entries count as absent).
struct StoredTokens {
  std::optional<std::string> access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::int64_t> expires_at;
  std::optional<std::string> user_email;
  LoadedVault vault;
};

class AuthManager : public TokenRefresher {
 public:
  // The manager's contact with the world beyond the files; tests replace them.
  struct Hooks {
    std::function<std::int64_t()> now_unix_seconds;
    std::function<void(std::chrono::milliseconds)> sleep;
    // One debug-log record: component tag and message.
    std::function<void(std::string_view component, std::string_view message)> log;

    // The system clock, a real sleep and the process debug log.
    static Hooks system();
  };

  // Reads the API base URL and the configuration directory once; creates nothing on disk.
  explicit AuthManager(std::shared_ptr<ApiClient> api, Hooks hooks = Hooks::system());
  // A manager installed on its client, which then asks it for a new token after a 401 (at most
  // once a minute). The client holds it weakly: keep the returned handle while the client works.
  static std::shared_ptr<AuthManager> create_installed(std::shared_ptr<ApiClient> api, Hooks hooks = Hooks::system());

  const std::filesystem::path& vault_path() const { return vault_path_; }
  const std::filesystem::path& key_path() const { return key_path_; }
  const std::filesystem::path& lock_path() const { return lock_path_; }
  const std::shared_ptr<ApiClient>& api() const { return api_; }

  // --- Locking: the lock file (and the configuration directory) are created on first use ---
  static VaultLock acquire_read_lock(const std::filesystem::path& lock_path) {
    return acquire_vault_lock(lock_path, VaultLock::Kind::Shared);
  }
  static VaultLock acquire_write_lock(const std::filesystem::path& lock_path) {
    return acquire_vault_lock(lock_path, VaultLock::Kind::Exclusive);
  }

  // --- Whole-vault operations; the caller holds the right lock ---
  // A new empty vault with new keys, written to the key file and then the vault file.
  LoadedVault create_vault() const;
  void save_vault(const VaultRecord& record) const;
  // Checks the key file's permissions (600 or 400), reads both files and the sentinel.
  LoadedVault load_vault() const;

  // --- Stored tokens; each takes the lock itself ---
  // Stores the tokens (recreating the vault when it is missing or cannot be loaded after
  // three retries), then sets the access token on the client.
  void save_tokens(const TokenSet& tokens) const;
  // Blanks and removes the vault and key files, then clears the client's token. Only a lock
  // failure is reported.
  void clear_tokens() const;

  // VANTREL_TOKEN when set (no file is touched), else the stored access token.
  std::optional<std::string> get_access_token() const;
  // The stored refresh token; retries a failed load once after 200 ms and logs its steps.
  std::optional<std::string> get_refresh_token() const;
  std::optional<std::string> get_user_email() const;
  // The stored expiry in Unix seconds; absent when missing or not a decimal integer.
  std::optional<std::int64_t> token_expires_at() const;

  // --- Token checks and refresh (vault errors are thrown as they come) ---
  // No with VANTREL_TOKEN; yes without a stored expiry or when it is at most 300 s away.
  bool needs_refresh() const;
  // Yes with VANTREL_TOKEN; otherwise whether a stored expiry lies in the future.
  bool is_token_valid() const;
  // Puts VANTREL_TOKEN or the stored access token on the client; false (client unchanged) when
  // there is neither.
  bool apply_token() const;
  // One exchange of the stored refresh token at POST /auth/refresh, holding the vault's exclusive
  // lock throughout. `held_access_token` is the access token the caller found due or saw
  // rejected: when the vault holds another one by the time the lock is granted, another process
  // has refreshed (or signed in) already and that token is the result, without an exchange.
  // Success stores the new tokens (an answer without a refresh token keeps the one sent), unless
  // the vault no longer holds the refresh token sent (signed out: NoRefreshToken), and sets the
  // new access token on the client. A failed exchange leaves the vault alone and becomes
  // AuthError or ConnectionError; for a minute after it, this manager answers the same refresh
  // token with the same failure instead of sending it again. Only vault failures are thrown. A
  // 401 answer is AuthExpired at once: it never starts a second exchange through the client.
  TokenRefreshResult refresh_tokens(const std::optional<std::string>& held_access_token = std::nullopt) const;
  // A token to use now: VANTREL_TOKEN; the stored one while it has more than 300 s left; else
  // the refreshed one. A failed refresh still gives the stored token while it is valid;
  // after expiry a refused refresh is AuthError "Session expired. Please sign in again." and
  // an unreachable service the ConnectionError. Nobody signed in: NoRefreshToken. Only a
  // refreshed token is set on the client.
  TokenRefreshResult get_valid_token() const;

  // --- Device-code sign-in (device_poll.cpp) ---
  // Polls POST /auth/token until the user approves the code, then stores the tokens (no e-mail)
  // and sets the access token on the client. It waits the answer's interval (at least 1 s)
  // before each poll, plus 5 to 60 s after a rate-limited one; a pending answer is polled again.
  // Fails with AppError::other("Device code expired") after 120 polls or once the code's
  // lifetime has passed, and with any other failure of a poll or of the store as it is.
  TokenSet poll_for_token(const types::api::AuthDeviceResponse& device) const;

  // The client's refresh after a 401: refresh_tokens for the rejected token, told as the client
  // needs it. Nothing is refreshed while VANTREL_TOKEN is set: that token is never replaced.
  TokenRefreshOutcome refresh_after_unauthorized(const std::optional<std::string>& rejected_token) override;

  // One debug-log line through the manager's hooks, for the sign-in paths built on it.
  void log_line(std::string_view component, std::string_view message) const;

 private:
  enum class LoadRetry { None, OnceWithLog };

  // A failed exchange, remembered for a minute.
  struct FailedExchange {
    std::string refresh_token;
    TokenRefreshResult result;
    std::int64_t at = 0;
  };

  bool vault_files_exist() const;
  // Throws AppError::Storage when the vault or key file is no regular file, or when the key file
  // may be read by others.
  void check_vault_files() const;
  // The same, after an error line: for the readers, which report these rather than read them as
  // "signed out".
  void report_unusable_files() const;
  // The caller holds the exclusive lock.
  void store_locked(LoadedVault& vault, const TokenSet& tokens) const;
  std::optional<StoredTokens> read_tokens_locked(LoadRetry retry) const;
  // One load under the shared lock, so that a token and its expiry come from the same store.
  std::optional<StoredTokens> read_tokens() const;
  TokenRefreshResult refresh_locked(const std::optional<std::string>& held_access_token) const;
  std::optional<TokenRefreshResult> recent_failure(const std::string& refresh_token) const;
  void remember_failure(const std::string& refresh_token, const TokenRefreshResult& result) const;
  std::optional<std::string> read_stored(const std::string& name, LoadRetry retry) const;
  std::optional<LoadedVault> load_for_reading(LoadRetry retry) const;
  LoadedVault load_for_update() const;
  void verify_refresh_token_written() const;
  void log(std::string_view message) const;
  void log_error(std::string_view message) const;

  std::filesystem::path vault_path_;
  std::filesystem::path key_path_;
  std::filesystem::path lock_path_;
  std::shared_ptr<ApiClient> api_;
  Hooks hooks_;
  mutable std::mutex failed_exchange_mutex_;
  mutable std::optional<FailedExchange> failed_exchange_;
};

}  // namespace vantrel::services
