#include "runtime/owned_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace vantrel::runtime {

Result<std::optional<UniqueFd>> open_nofollow(const std::filesystem::path& path) {
  // O_NONBLOCK: a FIFO planted at the path must not hang the open; it is refused afterwards as
  // not a regular file. Reads of regular files ignore the flag.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd >= 0) return std::optional<UniqueFd>(UniqueFd(fd));
  if (errno == ENOENT) return std::optional<UniqueFd>();
  if (errno == ELOOP) return AppError::other(fmt::format("path {} is a symlink; refusing to follow", path.string()));
  return AppError::io(std::error_code(errno, std::generic_category()));
}

Result<mode_t> check_owned_regular_file(int fd, const std::filesystem::path& path, uid_t owner) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return AppError::io(std::error_code(errno, std::generic_category()));
  if (!S_ISREG(status.st_mode)) {
    return AppError::other(fmt::format("path {} is not a regular file; refusing to use", path.string()));
  }
  if (status.st_uid != owner) {
    return AppError::other(
        fmt::format("file {} owned by uid {} (expected {}); refusing to use", path.string(), status.st_uid, owner));
  }
  return static_cast<mode_t>(status.st_mode & 0777);
}

Result<std::string> read_open_file(int fd) {
  std::string bytes;
  char buffer[4096];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) return bytes;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return AppError::io(std::error_code(errno, std::generic_category()));
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace vantrel::runtime
