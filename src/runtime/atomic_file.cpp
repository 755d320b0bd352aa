/*
 * Puts new content in a temporary file, syncs it and renames it over the target. Both writers
 * share write_all and sync_directory, keep the error of the first step that fails and then unlink
 * the temporary. One draws a random name for each call, which temporary_origin can parse back; the
 * other is given its name and also reports the step that failed.
 */
#include "runtime/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <random>
#include <string>

namespace vantrel::runtime {
namespace {

namespace fs = std::filesystem;

// Has to be read straight after the failing call, before another call can overwrite errno.
std::error_code last_error() {
  return std::error_code(errno, std::generic_category());
}

constexpr std::string_view temporary_marker = ".tmp-";
constexpr std::uint64_t random_part_bound = 1'000'000'000;

// ".<name>.tmp-<pid>-<random>" in the target's directory: hidden, and unique enough that
// concurrent writers each get their own file. temporary_origin reads the same layout.
fs::path temporary_name(const fs::path& path) {
  // One generator per thread, so drawing a number needs no lock.
  static thread_local std::mt19937_64 random{std::random_device{}()};
  std::string name = "." + path.filename().string() + std::string(temporary_marker) + std::to_string(::getpid()) + "-" +
                     std::to_string(random() % random_part_bound);
  return path.parent_path() / name;
}

// A decimal as std::to_string writes it (no sign, no leading zero), below `bound`.
std::optional<std::uint64_t> plain_decimal(std::string_view digits, std::uint64_t bound) {
  // At most 19 digits keeps the value below 10^19, which fits in 64 bits, so the loop cannot
  // overflow. "0" passes, "007" does not.
  if (digits.empty() || digits.size() > 19 || (digits.size() > 1 && digits.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value >= bound) return std::nullopt;
  return value;
}

std::error_code write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return last_error();
    // write may take fewer bytes than asked; the loop goes on with the rest.
    content.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

int create_temporary(const fs::path& path, mode_t mode, fs::path& temporary) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    temporary = temporary_name(path);
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    // Only a name already in use is worth another draw. After eight of them errno is still EEXIST
    // for the caller to report.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Makes the rename itself durable; a failure here loses nothing that was promised.
void sync_directory(const fs::path& directory) {
  // A bare file name such as "a.txt" has an empty parent path, which means the current directory.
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
  // open has already applied the umask: 0666 under umask 022 gives 0644, and this sets 0666 again.
  if (!error && rule == ModeRule::exact && ::fchmod(fd, mode) != 0) error = last_error();
  // Synced before the rename, or a crash could leave the target's name on content that never
  // reached the disk.
  if (!error && ::fsync(fd) != 0) error = last_error();
  // Closed even after a failure, whose earlier error is then kept.
  if (::close(fd) != 0 && !error) error = last_error();
  if (!error && ::rename(temporary.c_str(), path.c_str()) != 0) error = last_error();
  if (error) {
    ::unlink(temporary.c_str());
    return error;
  }
  sync_directory(path.parent_path());
  return {};
}

std::optional<TemporaryOrigin> temporary_origin(std::string_view file_name) {
  std::size_t marker = file_name.rfind(temporary_marker);
  // The last marker counts, as the target's own name may contain ".tmp-". A marker at index 1
  // would leave an empty target name, as in "..tmp-1-2".
  if (!file_name.starts_with('.') || marker == std::string_view::npos || marker < 2) return std::nullopt;
  std::string_view numbers = file_name.substr(marker + temporary_marker.size());
  std::size_t dash = numbers.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  // The bound is exclusive, so one more than the largest pid_t lets that value through.
  constexpr auto pid_bound = static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max()) + 1;
  std::optional<std::uint64_t> pid = plain_decimal(numbers.substr(0, dash), pid_bound);
  if (!pid || *pid == 0 || !plain_decimal(numbers.substr(dash + 1), random_part_bound)) return std::nullopt;
  // For ".a.txt.tmp-42-7" the marker is at 6, so the five characters from 1 give "a.txt", and the
  // pid is 42.
  return TemporaryOrigin{std::string(file_name.substr(1, marker - 1)), static_cast<std::uint32_t>(*pid)};
}

std::optional<ReplaceFailure> replace_locked_file(const fs::path& path, const fs::path& temporary,
                                                  std::string_view content, mode_t mode) {
  ::unlink(temporary.c_str());
  // O_EXCL fails on an existing file, hence the unlink first.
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
