/*
 * Opens and reads files subject to conditions on their type, owner and size, reporting a missing
 * file as an empty optional rather than an error. A caller can take the steps itself on one
 * descriptor: open_nofollow, then check_owned_regular_file, then read_open_file. The check belongs
 * before the read, because opening only rules out a link as the last path component.
 * read_owned_file covers the whole sequence in one call through text::read_regular_file.
 */
#include "runtime/owned_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "text/text_file.hpp"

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
  // Asks about the descriptor, not the path, so the answer still describes the opened file if the
  // path is replaced meanwhile.
  if (::fstat(fd, &status) != 0) return AppError::io(std::error_code(errno, std::generic_category()));
  if (!S_ISREG(status.st_mode)) {
    return AppError::other(fmt::format("path {} is not a regular file; refusing to use", path.string()));
  }
  if (status.st_uid != owner) {
    return AppError::other(
        fmt::format("file {} owned by uid {} (expected {}); refusing to use", path.string(), status.st_uid, owner));
  }
  // Drops the file type and the set-id and sticky bits: 0100644 becomes 0644.
  return static_cast<mode_t>(status.st_mode & 0777);
}

Result<std::optional<OwnedFile>> read_owned_file(const std::filesystem::path& path, std::size_t max_bytes,
                                                 uid_t owner) {
  text::FileRead read =
      text::read_regular_file(path, {.max_bytes = max_bytes, .final_link = text::FinalLink::refuse, .owner = owner});
  if (read.content) return std::optional<OwnedFile>(OwnedFile{std::move(*read.content), read.mode});
  switch (read.failure) {
    case text::FileReadFailure::missing:
      return std::optional<OwnedFile>();
    // These failures are reported through the error code in read.error; the refusals under default
    // carry their text in read.message.
    case text::FileReadFailure::system:
    case text::FileReadFailure::not_utf8:
    case text::FileReadFailure::none:
      return AppError::io(read.error);
    default:
      return AppError::other(read.message);
  }
}

Result<std::string> read_open_file(int fd, std::size_t max_bytes) {
  std::string bytes;
  char buffer[4096];
  while (bytes.size() < max_bytes) {
    // Never asks for more than the remaining allowance: with max_bytes 5000, full reads request
    // 4096 and then 904 bytes. A short read just loops again, and a longer file is cut at the
    // limit without an error.
    ssize_t got = ::read(fd, buffer, std::min(sizeof buffer, max_bytes - bytes.size()));
    if (got == 0) return bytes;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return AppError::io(std::error_code(errno, std::generic_category()));
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

}  // namespace vantrel::runtime
