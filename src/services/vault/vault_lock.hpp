#pragma once

#include <filesystem>

namespace vantrel::services {

// One advisory lock held on the vault's lock file. It owns the open file: closing it (when
// the guard is destroyed) releases the lock. The lock belongs to the open file, not to the
// process, so two guards in one process exclude each other exactly as two processes do.
class VaultLock {
 public:
  enum class Kind { Shared, Exclusive };

  VaultLock(int fd, Kind kind) : fd_(fd), kind_(kind) {}
  VaultLock(VaultLock&& other) noexcept;
  VaultLock& operator=(VaultLock&& other) noexcept;
  VaultLock(const VaultLock&) = delete;
  VaultLock& operator=(const VaultLock&) = delete;
  ~VaultLock();

  Kind kind() const { return kind_; }

 private:
  int fd_;
  Kind kind_;
};

// The vault's lock protocol: one lock file beside the vault, shared for every read, exclusive
// for every write, waited for without limit. The lock file (mode 0600, so that no other local
// user can hold it and stall this user's vault) and its directory (0700) are created on first
// use. Failures are thrown as AppError::Storage.
VaultLock acquire_vault_lock(const std::filesystem::path& lock_path, VaultLock::Kind kind);

}  // namespace vantrel::services
