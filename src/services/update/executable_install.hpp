#pragma once

// Putting a new executable in place of the running one, and the lock that keeps two installers
// (the start-up background task and `vantrel update`, in one process or two) from doing it at
// the same time.
//
// The new file is written beside the old one under a name of its own (O_EXCL|O_NOFOLLOW), synced
// and renamed over it: the old executable stays whole and working until the rename, and a
// process killed before it leaves the old one in place.

#include <filesystem>
#include <optional>
#include <string_view>

#include "runtime/unique_fd.hpp"

namespace vantrel::services::update_service {

// The file of the running executable, every symbolic link resolved (a link to the program names
// the file it points at, which is what gets replaced; the link stays). When another installer has
// replaced the program since this process started, the path it was started from.
std::filesystem::path running_executable();

// Replaces the executable file that `executable` names (links resolved) with `content`, keeping
// its permission bits (setuid, setgid and sticky dropped). Throws AppError Other naming the
// failing step ("cannot replace {path}: {reason}"); the old file is then unchanged.
void install_executable(const std::filesystem::path& executable, std::string_view content);

// Throws what install_executable would for an `executable` whose file cannot be replaced: not a
// file, or its directory not writable by this process. Writes nothing.
void check_replaceable(const std::filesystem::path& executable);

// The installation lock: an flock on `lock_file` (created 0600 with its directory, never through
// a symbolic link), held while the value lives.
class InstallLock {
 public:
  // Waits for the lock when `wait`, else gives none at once when another installer holds it.
  // Throws AppError Other when the lock file cannot be opened.
  static std::optional<InstallLock> acquire(const std::filesystem::path& lock_file, bool wait);

 private:
  explicit InstallLock(runtime::UniqueFd fd) : fd_(std::move(fd)) {}
  runtime::UniqueFd fd_;
};

}  // namespace vantrel::services::update_service
