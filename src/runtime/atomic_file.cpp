#include "runtime/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>

namespace vantrel::runtime {
namespace {

namespace fs = std::filesystem;

std::error_code last_error() {
  return std::error_code(errno, std::generic_category());
}

// ".<name>.tmp-<pid>-<random>" in the target's directory: hidden, and unique enough that
// concurrent writers each get their own file.
fs::path temporary_name(const fs::path& path) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  std::string name = "." + path.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                     std::to_string(random() % 1'000'000'000);
  return path.parent_path() / name;
}

std::error_code write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return last_error();
    content.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

int create_temporary(const fs::path& path, mode_t mode, fs::path& temporary) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    temporary = temporary_name(path);
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Makes the rename itself durable; a failure here loses nothing that was promised.
void sync_directory(const fs::path& directory) {
  int fd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::error_code write_file_atomically(const fs::path& path, std::string_view content, mode_t mode, ModeRule rule) {
  fs::path temporary;
  int fd = create_temporary(path, mode, temporary);
  if (fd < 0) return last_error();
  std::error_code error = write_all(fd, content);
  if (!error && rule == ModeRule::exact && ::fchmod(fd, mode) != 0) error = last_error();
  if (!error && ::fsync(fd) != 0) error = last_error();
  if (::close(fd) != 0 && !error) error = last_error();
  if (!error && ::rename(temporary.c_str(), path.c_str()) != 0) error = last_error();
  if (error) {
    ::unlink(temporary.c_str());
    return error;
  }
  sync_directory(path.parent_path());
  return {};
}

std::optional<ReplaceFailure> replace_locked_file(const fs::path& path, const fs::path& temporary,
                                                  std::string_view content, mode_t mode) {
  ::unlink(temporary.c_str());
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return ReplaceFailure{ReplaceStep::Write, last_error()};
  std::optional<ReplaceFailure> failure;
  if (std::error_code error = write_all(fd, content)) {
    failure = ReplaceFailure{ReplaceStep::Write, error};
  } else if (::fsync(fd) != 0) {
    failure = ReplaceFailure{ReplaceStep::Write, last_error()};
  } else if (::fchmod(fd, mode) != 0) {
    failure = ReplaceFailure{ReplaceStep::Permissions, last_error()};
  }
  if (::close(fd) != 0 && !failure) failure = ReplaceFailure{ReplaceStep::Write, last_error()};
  if (!failure && ::rename(temporary.c_str(), path.c_str()) != 0) {
    failure = ReplaceFailure{ReplaceStep::Rename, last_error()};
  }
  if (failure) {
    ::unlink(temporary.c_str());
    return failure;
  }
  sync_directory(path.parent_path());
  return std::nullopt;
}

}  // namespace vantrel::runtime
