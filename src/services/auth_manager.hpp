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
// Errors are thrown as AppError::Storage. The readers report only lock failures: a vault that
// cannot be loaded reads as "not signed in".

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "services/vault_keys.hpp"
#include "services/vault_lock.hpp"
#include "services/vault_record.hpp"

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

class AuthManager {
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

  const std::filesystem::path& vault_path() const { return vault_path_; }
  const std::filesystem::path& key_path() const { return key_path_; }
  const std::filesystem::path& lock_path() const { return lock_path_; }
  const std::shared_ptr<ApiClient>& api() const { return api_; }

  // --- Locking: the lock file (and the configuration directory) are created on first use ---
  // Returns the open lock file's descriptor, which the caller owns.
  static int open_lock_file(const std::filesystem::path& lock_path);
  static VaultLock acquire_read_lock(const std::filesystem::path& lock_path);
  static VaultLock acquire_write_lock(const std::filesystem::path& lock_path);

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

 private:
  enum class LoadRetry { None, OnceWithLog };

  bool vault_files_exist() const;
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
};

}  // namespace vantrel::services
