#include "services/instances/runtime_dir.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "config/directories.hpp"

namespace vantrel::services {

namespace fs = std::filesystem;

namespace {

constexpr mode_t private_dir_mode = 0700;

AppError last_io_error() {
  return AppError::io(std::error_code(errno, std::generic_category()));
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
  fs::create_directories(path, error);
  if (error) return AppError::io(error);
  while (::chmod(path.c_str(), private_dir_mode) != 0) {
    if (errno != EINTR) return last_io_error();
  }
  return check_private_dir(path, owner);
}

Result<void> check_private_dir(const fs::path& path, uid_t owner) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return last_io_error();
  if (status.st_uid != owner) {
    return AppError::other(fmt::format("runtime dir {} is owned by uid {} (expected {}); refusing to use",
                                       path.string(), status.st_uid, owner));
  }
  mode_t mode = status.st_mode & 0777;
  if (mode != private_dir_mode) {
    return AppError::other(
        fmt::format("runtime dir {} has mode {:o} (expected 700); refusing to use", path.string(), mode));
  }
  return Result<void>::success();
}

}  // namespace vantrel::services
