#include "services/vault/vault_lock.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "errors/app_error.hpp"
#include "services/vault/vault_error.hpp"
#include "services/vault/vault_files.hpp"

namespace vantrel::services {

VaultLock::VaultLock(VaultLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)), kind_(other.kind_) {}

VaultLock& VaultLock::operator=(VaultLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    kind_ = other.kind_;
  }
  return *this;
}

VaultLock::~VaultLock() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// The configuration directory is created 0700 on first use.
int open_vault_lock_file(const std::filesystem::path& lock_path) {
  if (std::error_code error = create_private_directories(lock_path.parent_path())) {
    throw AppError::storage(fmt::format("Failed to create config directory: {}", os_error_text(error.value())));
  }
  // Mode 0600: another local user must not be able to hold the lock and stall every
  // vault operation of this user. The open does not wait (a FIFO put there would block it for
  // ever), and only a regular file is taken as the lock.
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
  if (fd < 0) throw AppError::storage(fmt::format("Failed to open lock file: {}", os_error_text(errno)));
  struct stat metadata {};
  if (::fstat(fd, &metadata) != 0 || !S_ISREG(metadata.st_mode)) {
    ::close(fd);
    throw AppError::storage(fmt::format("Failed to open lock file: {} is not a regular file", lock_path.string()));
  }
  return fd;
}

}  // namespace

VaultLock acquire_vault_lock(const std::filesystem::path& lock_path, VaultLock::Kind kind) {
  int fd = open_vault_lock_file(lock_path);
  int operation = kind == VaultLock::Kind::Shared ? LOCK_SH : LOCK_EX;
  int result;
  do {
    result = ::flock(fd, operation);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    int error = errno;
    ::close(fd);
    std::string_view what = kind == VaultLock::Kind::Shared ? "read" : "write";
    throw AppError::storage(fmt::format("Failed to acquire {} lock: {}", what, os_error_text(error)));
  }
  return VaultLock(fd, kind);
}

}  // namespace vantrel::services
