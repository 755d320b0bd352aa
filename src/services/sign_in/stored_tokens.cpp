// The stored-token operations of the sign-in manager: the four readers under the shared
// lock, and save_tokens / clear_tokens under the exclusive lock.

#include <fmt/format.h>
#include <sys/stat.h>

#include <array>
#include <charconv>

#include "config/service_settings.hpp"
#include "errors/app_error.hpp"
#include "services/client/api_client.hpp"
#include "services/sign_in/auth_manager.hpp"
#include "services/vault/vault_error.hpp"

namespace vantrel::services {
namespace {

const std::string kAccessToken = "access_token";
const std::string kExpiresAt = "expires_at";
const std::string kRefreshToken = "refresh_token";
const std::string kUserEmail = "user_email";

constexpr std::int64_t kDefaultLifetimeSeconds = 3600;
constexpr std::chrono::milliseconds kReaderRetryDelay{200};
constexpr std::array<std::chrono::milliseconds, 3> kSaveRetryDelays{
    std::chrono::milliseconds{100}, std::chrono::milliseconds{300}, std::chrono::milliseconds{600}};

bool metadata_readable(const std::filesystem::path& path) {
  struct stat metadata {};
  return ::stat(path.c_str(), &metadata) == 0;
}

// A signed 64-bit decimal: an optional "+" or "-", then digits only, without overflow.
std::optional<std::int64_t> parse_unix_seconds(std::string_view text) {
  if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// An entry's text; a missing entry, one that does not open, or an empty one is absent.
std::optional<std::string> entry_text(const LoadedVault& vault, const std::string& name) {
  try {
    std::string text = vault.record.get(name, vault.keys);
    if (text.empty()) return std::nullopt;
    return text;
  } catch (const VaultError&) {
    return std::nullopt;
  }
}

void seal_entry(LoadedVault& vault, const std::string& name, std::string_view text) {
  try {
    vault.record.set(name, text, vault.keys);
  } catch (const VaultError& error) {
    throw AppError::storage(fmt::format("Failed to save vault: {}", error.text()));
  }
}

}  // namespace

bool AuthManager::vault_files_exist() const {
  return metadata_readable(vault_path_) && metadata_readable(key_path_);
}

std::optional<std::string> AuthManager::get_access_token() const {
  if (std::optional<std::string> token = config::env_token()) return token;
  return read_stored(kAccessToken, LoadRetry::None);
}

std::optional<std::string> AuthManager::get_refresh_token() const {
  return read_stored(kRefreshToken, LoadRetry::OnceWithLog);
}

std::optional<std::string> AuthManager::get_user_email() const {
  return read_stored(kUserEmail, LoadRetry::None);
}

std::optional<std::int64_t> AuthManager::token_expires_at() const {
  std::optional<std::string> text = read_stored(kExpiresAt, LoadRetry::None);
  if (!text) return std::nullopt;
  return parse_unix_seconds(*text);
}

std::optional<std::string> AuthManager::read_stored(const std::string& name, LoadRetry retry) const {
  // A missing file means nobody has signed in: no lock is needed to know that.
  if (!vault_files_exist()) return std::nullopt;
  VaultLock lock = acquire_read_lock(lock_path_);
  if (!vault_files_exist()) return std::nullopt;
  std::optional<LoadedVault> vault = load_for_reading(retry);
  if (!vault) return std::nullopt;
  std::optional<std::string> text = entry_text(*vault, name);
  if (!text && retry == LoadRetry::OnceWithLog) log("get_refresh_token: no refresh token in vault");
  return text;
}

std::optional<LoadedVault> AuthManager::load_for_reading(LoadRetry retry) const {
  report_unusable_files();
  try {
    return load_vault();
  } catch (const AppError& first) {
    if (retry == LoadRetry::None) return std::nullopt;
    log(fmt::format("get_refresh_token: load failed, retrying in {}ms: {}", kReaderRetryDelay.count(),
                    first.message()));
  }
  // A writer may have been replacing the files just then; wait while keeping the shared lock.
  hooks_.sleep(kReaderRetryDelay);
  try {
    LoadedVault vault = load_vault();
    log("get_refresh_token: retry succeeded");
    return vault;
  } catch (const AppError& second) {
    log_error(fmt::format("get_refresh_token: retry also failed: {}", second.message()));
    return std::nullopt;
  }
}

void AuthManager::save_tokens(const TokenSet& tokens) const {
  {
    VaultLock lock = acquire_write_lock(lock_path_);
    LoadedVault vault = load_for_update();
    store_locked(vault, tokens);
  }
  api_->set_token(tokens.access_token);
}

void AuthManager::store_locked(LoadedVault& vault, const TokenSet& tokens) const {
  const std::int64_t expires_at = tokens.expires_at.value_or(hooks_.now_unix_seconds() + kDefaultLifetimeSeconds);
  seal_entry(vault, kAccessToken, tokens.access_token);
  if (tokens.refresh_token) seal_entry(vault, kRefreshToken, *tokens.refresh_token);
  seal_entry(vault, kExpiresAt, std::to_string(expires_at));
  if (tokens.user_email) seal_entry(vault, kUserEmail, *tokens.user_email);
  save_vault(vault.record);
  if (tokens.refresh_token) verify_refresh_token_written();
}

std::optional<StoredTokens> AuthManager::read_tokens_locked(LoadRetry retry) const {
  if (!vault_files_exist()) return std::nullopt;
  std::optional<LoadedVault> vault = load_for_reading(retry);
  if (!vault) return std::nullopt;
  const std::optional<std::string> expires_at = entry_text(*vault, kExpiresAt);
  return StoredTokens{
      .access_token = entry_text(*vault, kAccessToken),
      .refresh_token = entry_text(*vault, kRefreshToken),
      .expires_at = expires_at ? parse_unix_seconds(*expires_at) : std::nullopt,
      .user_email = entry_text(*vault, kUserEmail),
      .vault = std::move(*vault),
  };
}

std::optional<StoredTokens> AuthManager::read_tokens() const {
  if (!vault_files_exist()) return std::nullopt;
  VaultLock lock = acquire_read_lock(lock_path_);
  return read_tokens_locked(LoadRetry::None);
}

// Loads the vault for a save. A missing file means a first save (or a cleared one): start a
// new vault. A load failure is retried, since another program version may be mid-write or
// the files may be briefly inconsistent; after three retries the vault is started anew and
// the old entries are lost, which signs the user out rather than leaving them stuck.
LoadedVault AuthManager::load_for_update() const {
  if (!vault_files_exist()) return create_vault();
  std::string first_failure;
  try {
    return load_vault();
  } catch (const AppError& error) {
    first_failure = error.message();
  }
  for (std::size_t attempt = 1; attempt <= kSaveRetryDelays.size(); ++attempt) {
    const std::chrono::milliseconds delay = kSaveRetryDelays[attempt - 1];
    log(fmt::format("load failed (attempt {}/{}), retrying in {}ms: {}", attempt, kSaveRetryDelays.size(),
                    delay.count(), first_failure));
    hooks_.sleep(delay);
    try {
      LoadedVault vault = load_vault();
      log(fmt::format("load succeeded on retry {}", attempt));
      return vault;
    } catch (const AppError&) {
    }
  }
  log_error("all load retries failed, reinitializing vault (tokens will be lost)");
  return create_vault();
}

// A diagnostic for lost sign-ins: after a save that carried a refresh token, read it back.
// It never changes the outcome of the save.
void AuthManager::verify_refresh_token_written() const {
  try {
    LoadedVault vault = load_vault();
    if (entry_text(vault, kRefreshToken)) {
      log("refresh token verified after write");
    } else {
      log_error("refresh token MISSING after write — vault may have been reinitialized");
    }
  } catch (const AppError& error) {
    log_error(fmt::format("post-write verification failed to load vault: {}", error.message()));
  }
}

void AuthManager::clear_tokens() const {
  {
    VaultLock lock = acquire_write_lock(lock_path_);
    if (vault_files_exist()) {
      // Blank the entries first, so that a removal that fails leaves no usable token behind.
      try {
        LoadedVault vault = load_vault();
        for (const std::string& name : {kAccessToken, kRefreshToken, kExpiresAt, kUserEmail}) {
          vault.record.set(name, "", vault.keys);
        }
        save_vault(vault.record);
      } catch (const AppError&) {
      } catch (const VaultError&) {
      }
    }
    std::error_code ignored;
    if (metadata_readable(vault_path_)) std::filesystem::remove(vault_path_, ignored);
    if (metadata_readable(key_path_)) std::filesystem::remove(key_path_, ignored);
  }
  api_->clear_token();
}

}  // namespace vantrel::services
