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

}  // namespace vantrel::services
