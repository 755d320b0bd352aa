/*
 * Finds the running program's file, checks that it can be replaced, replaces it and provides the
 * lock that serialises installers. The check and the installation resolve their target through the
 * same helper, so they agree on what is a replaceable file. The functions do not take the lock
 * themselves: a caller acquires it first and keeps the value alive until the installation is done.
 */
#include "services/update/executable_install.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "errors/app_error.hpp"
#include "runtime/atomic_file.hpp"

namespace vantrel::services::update_service {
namespace fs = std::filesystem;

fs::path running_executable() {
  std::error_code error;
  std::string path = fs::read_symlink("/proc/self/exe", error).string();
  if (error) throw AppError::other(fmt::format("cannot find the running executable: {}", error.message()));
  // Another installer may have replaced the program since this process started: the kernel then
  // names the old file "{path} (deleted)", and the path itself holds the newer program.
  constexpr std::string_view kDeleted = " (deleted)";
  // The existence test keeps the name of a program that really ends in this suffix. Otherwise the
  // suffix is cut, and canonical fails below if nothing lies at the remaining path.
  if (path.ends_with(kDeleted) && !fs::exists(path, error)) path.resize(path.size() - kDeleted.size());
  fs::path resolved = fs::canonical(path, error);
  if (error) throw AppError::other(fmt::format("cannot find the running executable: {}", error.message()));
  return resolved;
}

namespace {

struct ReplaceTarget {
  fs::path path;  // links resolved
  mode_t mode;
};

// The target must already exist, since canonical fails on a missing file; this replaces a program
// and cannot make a first installation.
ReplaceTarget replace_target(const fs::path& executable) {
  std::error_code error;
  fs::path target = fs::canonical(executable, error);
  if (error) throw AppError::other(fmt::format("cannot replace {}: {}", executable.string(), error.message()));
  struct stat metadata {};
  if (::stat(target.c_str(), &metadata) != 0) {
    throw AppError::other(fmt::format("cannot replace {}: {}", target.string(),
                                      std::error_code(errno, std::generic_category()).message()));
  }
  if (!S_ISREG(metadata.st_mode)) throw AppError::other(fmt::format("cannot replace {}: not a file", target.string()));
  // The mask keeps the nine permission bits: 04755 becomes 0755.
  return {std::move(target), static_cast<mode_t>(metadata.st_mode & 0777)};
}

}  // namespace

void check_replaceable(const fs::path& executable) {
  const ReplaceTarget target = replace_target(executable);
  // The new file is created beside the old one and renamed over it: both need the directory.
  // Effective ids, as the installation itself runs with them; a read-only file system says so too.
  if (::faccessat(AT_FDCWD, target.path.parent_path().c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    throw AppError::other(fmt::format("cannot replace {}: {}", target.path.string(),
                                      std::error_code(errno, std::generic_category()).message()));
  }
}

void install_executable(const fs::path& executable, std::string_view content) {
  // Resolved afresh, because the file may have changed since an earlier check_replaceable.
  const auto [target, mode] = replace_target(executable);
  if (std::error_code failed = runtime::write_file_atomically(target, content, mode, runtime::ModeRule::exact)) {
    throw AppError::other(fmt::format("cannot replace {}: {}", target.string(), failed.message()));
  }
}

std::optional<InstallLock> InstallLock::acquire(const fs::path& lock_file, bool wait) {
  std::error_code error;
  // A failure here is not reported on its own: without the directory the open below fails and
  // gives the reason.
  fs::create_directories(lock_file.parent_path(), error);
  runtime::UniqueFd fd(::open(lock_file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.open()) {
    throw AppError::other(fmt::format("cannot open the update lock {}: {}", lock_file.string(),
                                      std::error_code(errno, std::generic_category()).message()));
  }
  // The lock belongs to this open file description, so a second acquire in the same process, which
  // opens the file anew, is kept out as well. A signal during the wait gives EINTR and the call is
  // repeated.
  while (::flock(fd.get(), LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK && !wait) return std::nullopt;
    throw AppError::other(fmt::format("cannot take the update lock {}: {}", lock_file.string(),
                                      std::error_code(errno, std::generic_category()).message()));
  }
  // The descriptor moves into the returned value, whose lifetime then decides how long the lock is
  // held.
  return InstallLock(std::move(fd));
}

}  // namespace vantrel::services::update_service
