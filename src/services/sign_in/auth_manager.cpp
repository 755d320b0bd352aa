/*
 * Creates, saves and loads a vault file together with the key file that belongs to it. The
 * constructor fixes the paths, and the other methods work on those. Creating writes the key before
 * the vault; loading checks the files on disk before it reads either and then tests record and
 * keys against each other. Errors from the vault code and from file replacement leave here as
 * AppError storage errors whose text names the failed step.
 */
#include "services/sign_in/auth_manager.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <thread>

#include "config/directories.hpp"
#include "config/service_settings.hpp"
#include "errors/app_error.hpp"
#include "output/debug_log.hpp"
#include "services/vault/vault_error.hpp"
#include "services/vault/vault_files.hpp"
#include "text/text_file.hpp"

namespace vantrel::services {
namespace {

// The owner may read and may write; nobody may execute, and group and others get nothing.
constexpr mode_t kKeyPermissionMask = 0577;
// The mask leaves out only the owner's write bit, so 0600 and 0400 both reduce to 0400 and pass.
// 0640 reduces to 0440 and 0700 to 0500, and both are refused.
constexpr mode_t kKeyPermissionRequired = 0400;

// The wording of a failed file replacement, one text per step.
struct WriteFailureTexts {
  // Each text is the start of a message; the cause follows after a colon.
  const char* write;
  const char* permissions;
  const char* rename;
};

// A failed write is described as the vault's I/O error; the other steps by the system's text.
[[noreturn]] void throw_write_failure(const runtime::ReplaceFailure& failure, const WriteFailureTexts& texts) {
  const int error = failure.error.value();
  switch (failure.step) {
    case runtime::ReplaceStep::Write:
      throw AppError::storage(fmt::format("{}: {}", texts.write, vault_io_error(error).text()));
    case runtime::ReplaceStep::Permissions:
      throw AppError::storage(fmt::format("{}: {}", texts.permissions, os_error_text(error)));
    case runtime::ReplaceStep::Rename:
      // Leaves the switch for the throw below it, so the function ends in a throw whatever the
      // step is, as [[noreturn]] demands.
      break;
  }
  throw AppError::storage(fmt::format("{}: {}", texts.rename, os_error_text(error)));
}

void check_key_permissions(const std::filesystem::path& key_path) {
  struct stat metadata {};
  // stat follows symbolic links, so the mode that counts is that of the file a link points to.
  if (::stat(key_path.c_str(), &metadata) != 0) {
    throw AppError::storage(fmt::format("Cannot read key file metadata: {}", os_error_text(errno)));
  }
  // Drops the file type and the set-id and sticky bits, so the message shows plain permissions
  // such as 644.
  mode_t permissions = metadata.st_mode & 0777;
  if ((permissions & kKeyPermissionMask) != kKeyPermissionRequired) {
    throw AppError::storage(
        fmt::format("Key file has insecure permissions {:o}, expected 600 or 400. Run: chmod 600 {}", permissions,
                    key_path.string()));
  }
}

// A vault file or key file that is there but is no regular file (a FIFO, a device, a directory).
void check_regular_file(const std::filesystem::path& path) {
  // stat looks at the type without opening the file; opening a FIFO for reading could block until
  // a writer appears. A failed stat passes here, which leaves a missing file to the steps that
  // follow.
  struct stat metadata {};
  if (::stat(path.c_str(), &metadata) != 0 || S_ISREG(metadata.st_mode)) return;
  throw AppError::storage(fmt::format("Failed to load vault: {} is not a regular file", path.string()));
}

// A vault holds four short entries; a file far beyond that is not one.
constexpr std::size_t kMaxVaultSize = 1024 * 1024;

VaultRecord read_vault_record(const std::filesystem::path& vault_path) {
  const text::FileRead read = text::read_regular_file(vault_path, {.max_bytes = kMaxVaultSize});
  // An oversized file is reported as malformed content, every other failed read as an I/O error.
  if (read.failure == text::FileReadFailure::too_large) throw VaultError(VaultErrorKind::Malformed, read.message);
  if (!read.content) throw VaultError(VaultErrorKind::Io, read.message);
  return VaultRecord::parse(*read.content);
}

}  // namespace

std::string deployment_suffix(std::string_view api_base_url) {
  // Searches the whole address, not just its host. The local names are tested first, so an address
  // containing both "localhost" and "staging" gives "-dev".
  auto contains = [&](std::string_view needle) { return api_base_url.find(needle) != std::string_view::npos; };
  if (contains("localhost") || contains("127.0.0.1")) return "-dev";
  if (contains("staging")) return "-staging";
  return "";
}

AuthManager::Hooks AuthManager::Hooks::system() {
  return Hooks{
      .now_unix_seconds =
          [] {
            return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
          },
      .sleep = [](std::chrono::milliseconds delay) { std::this_thread::sleep_for(delay); },
      .log = [](std::string_view component,
                std::string_view message) { output::debug_logger::log(component, message); },
  };
}

AuthManager::AuthManager(std::shared_ptr<ApiClient> api, Hooks hooks) : api_(std::move(api)), hooks_(std::move(hooks)) {
  // The suffix keeps deployments apart in one directory: "-dev" gives auth-dev.vault,
  // .auth-dev.key and auth-dev.lock. It is worked out once, so an existing object keeps its paths.
  const std::string suffix = deployment_suffix(config::api_base_url());
  const std::filesystem::path directory = config::config_dir();
  vault_path_ = directory / fmt::format("auth{}.vault", suffix);
  key_path_ = directory / fmt::format(".auth{}.key", suffix);
  lock_path_ = directory / fmt::format("auth{}.lock", suffix);
}

LoadedVault AuthManager::create_vault() const {
  if (std::error_code error = create_private_directories(vault_path_.parent_path())) {
    throw AppError::storage(fmt::format("Failed to create config directory: {}", os_error_text(error.value())));
  }
  // Declared outside the try block so that the pair outlives it; the file steps below report their
  // failures as return values instead.
  std::optional<LoadedVault> vault;
  try {
    VaultKeys keys = VaultKeys::generate();
    vault.emplace(LoadedVault{VaultRecord::create(keys), keys});
  } catch (const VaultError& error) {
    throw AppError::storage(fmt::format("Failed to create vault: {}", error.text()));
  }
  // The key goes to disk first: if that fails, the new vault is not written, so it cannot end up
  // stored without its key.
  if (auto failure = vault->keys.write_key_file(key_path_)) {
    throw_write_failure(*failure,
                        {"Failed to export key", "Failed to set key permissions", "Failed to rename key file"});
  }
  save_vault(vault->record);
  return std::move(*vault);
}

void AuthManager::save_vault(const VaultRecord& record) const {
  if (auto failure = write_vault_file(vault_path_, record.to_json())) {
    throw_write_failure(*failure,
                        {"Failed to save vault", "Failed to set vault permissions", "Failed to rename vault file"});
  }
}

void AuthManager::check_vault_files() const {
  // The type checks come before the permission check, so a directory in place of the key is
  // reported as such and not as a wrong mode. A missing key file passes the type check and fails
  // in the permission check.
  check_regular_file(vault_path_);
  check_regular_file(key_path_);
  check_key_permissions(key_path_);
}

LoadedVault AuthManager::load_vault() const {
  // Stays outside the try block: its errors are already AppErrors with their final text, and the
  // handler below only translates VaultError.
  check_vault_files();
  try {
    VaultRecord record = read_vault_record(vault_path_);
    VaultKeys keys = VaultKeys::read_key_file(key_path_);
    // Record and keys come from two separate files, so they are tested against each other before
    // the pair is handed out.
    record.check_sentinel(keys);
    return LoadedVault{std::move(record), std::move(keys)};
  } catch (const VaultError& error) {
    throw AppError::storage(fmt::format("Failed to load vault: {}", error.text()));
  }
}

void AuthManager::report_unusable_files() const {
  // Repeats only the checks on file type and permissions, without reading any content. The failure
  // is logged and the same exception goes on to the caller.
  try {
    check_vault_files();
  } catch (const AppError& error) {
    log_error(error.detail());
    throw;
  }
}

void AuthManager::log(std::string_view message) const {
  hooks_.log("VAULT", message);
}

void AuthManager::log_error(std::string_view message) const {
  // Here the tag is "ERROR" and the vault's name moves into the text, unlike in log(), where it is
  // the tag.
  hooks_.log("ERROR", fmt::format("[VAULT] {}", message));
}

}  // namespace vantrel::services
