#include "services/private_file.hpp"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantrel::services {
namespace {

constexpr mode_t kPrivateMode = 0600;

bool write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Makes the rename itself durable; a failure here loses nothing that a reader could see.
void sync_directory(const std::filesystem::path& directory) {
  int fd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

PrivateWriteFailure abandon(const std::filesystem::path& temporary, int fd, PrivateWriteStep step) {
  int error = errno;
  if (fd >= 0) ::close(fd);
  ::unlink(temporary.c_str());
  return {step, error};
}

}  // namespace

FileReadResult read_file_prefix(const std::filesystem::path& path, std::size_t limit) {
  FileReadResult result;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {{}, errno};
  char buffer[8192];
  while (result.content.size() < limit) {
    std::size_t wanted = std::min(sizeof buffer, limit - result.content.size());
    ssize_t got = ::read(fd, buffer, wanted);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) result.error = errno;
    if (got <= 0) break;
    result.content.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return result;
}

std::error_code create_private_directories(const std::filesystem::path& directory) {
  std::filesystem::path partial;
  for (const std::filesystem::path& component : directory) {
    partial /= component;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return {errno, std::system_category()};
  }
  struct stat metadata {};
  if (::stat(directory.c_str(), &metadata) != 0) return {errno, std::system_category()};
  if (!S_ISDIR(metadata.st_mode)) return std::make_error_code(std::errc::not_a_directory);
  return {};
}

std::filesystem::path temporary_path_for(const std::filesystem::path& target) {
  std::filesystem::path temporary = target;
  temporary += ".tmp";
  return temporary;
}

std::optional<PrivateWriteFailure> write_private_file(const std::filesystem::path& target,
                                                      std::string_view content) {
  const std::filesystem::path temporary = temporary_path_for(target);
  ::unlink(temporary.c_str());

  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateMode);
  if (fd < 0) return PrivateWriteFailure{PrivateWriteStep::Write, errno};
  if (!write_all(fd, content) || ::fsync(fd) != 0) return abandon(temporary, fd, PrivateWriteStep::Write);
  // The creation mode is narrowed by the umask, never widened; this sets exactly 0600.
  if (::fchmod(fd, kPrivateMode) != 0) return abandon(temporary, fd, PrivateWriteStep::Permissions);
  if (::close(fd) != 0) return abandon(temporary, -1, PrivateWriteStep::Write);
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    return abandon(temporary, -1, PrivateWriteStep::Rename);
  }
  sync_directory(target.parent_path());
  return std::nullopt;
}

}  // namespace vantrel::services
