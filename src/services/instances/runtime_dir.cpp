#include "services/instances/runtime_dir.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "config/directories.hpp"
#include "runtime/unique_fd.hpp"

namespace vantrel::services {

namespace fs = std::filesystem;

namespace {

constexpr mode_t runtime_dir_mode = 0700;

AppError last_dir_error() {
  return AppError::io(std::error_code(errno, std::generic_category()));
}

// The directory at `path` itself, opened without following a link there, when it belongs to
// `owner`. Another user could have planted a link or a directory of theirs at a shared path.
Result<runtime::UniqueFd> open_own_dir(const fs::path& path, uid_t owner) {
  runtime::UniqueFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.open()) {
    int error = errno;
    struct stat status {};
    if ((error == ELOOP || error == ENOTDIR) && ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
      return AppError::other(fmt::format("runtime dir {} is a symlink; refusing to use", path.string()));
    }
    return AppError::io(std::error_code(error, std::generic_category()));
  }
  struct stat status {};
  if (::fstat(dir.get(), &status) != 0) return last_dir_error();
  if (status.st_uid != owner) {
    return AppError::other(fmt::format("runtime dir {} is owned by uid {} (expected {}); refusing to use",
                                       path.string(), status.st_uid, owner));
  }
  return dir;
}

Result<void> check_open_dir(int dir, const fs::path& path) {
  struct stat status {};
  if (::fstat(dir, &status) != 0) return last_dir_error();
  mode_t mode = status.st_mode & 0777;
  if (mode != runtime_dir_mode) {
    return AppError::other(
        fmt::format("runtime dir {} has mode {:o} (expected 700); refusing to use", path.string(), mode));
  }
  return Result<void>::success();
}

}  // namespace

std::optional<fs::path> runtime_dir_location(const config::EnvLookup& env, const std::optional<fs::path>& home) {
  std::optional<std::string> xdg = env("XDG_RUNTIME_DIR");
  if (xdg && !xdg->empty()) return fs::path(*xdg) / "vantrel";
  if (home) return *home / ".vantrel" / "run";
  return std::nullopt;
}

Result<fs::path> runtime_dir() {
  std::optional<fs::path> location = runtime_dir_location(config::process_env(), config::home_dir());
  if (!location) return AppError::other("cannot determine runtime dir: neither XDG_RUNTIME_DIR nor HOME is set");
  Result<void> made = make_private_dir(*location);
  if (!made) return made.error();
  return *location;
}

Result<void> make_private_dir(const fs::path& path, uid_t owner) {
  std::error_code error;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), error);
  if (error) return AppError::io(error);
  if (::mkdir(path.c_str(), runtime_dir_mode) != 0 && errno != EEXIST) return last_dir_error();
  Result<runtime::UniqueFd> dir = open_own_dir(path, owner);
  if (!dir) return dir.error();
  // Tightened only now that it is known to be this user's own directory, never through a link.
  while (::fchmod(dir.value().get(), runtime_dir_mode) != 0) {
    if (errno != EINTR) return last_dir_error();
  }
  return check_open_dir(dir.value().get(), path);
}

Result<void> check_private_dir(const fs::path& path, uid_t owner) {
  Result<runtime::UniqueFd> dir = open_own_dir(path, owner);
  if (!dir) return dir.error();
  return check_open_dir(dir.value().get(), path);
}

}  // namespace vantrel::services
