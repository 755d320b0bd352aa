/*
 * Stores given bytes under a per-slug folder, in a file named after the UTC second. create_backup
 * checks and makes the folder, then offers numbered names to write_new_file until one is free. The
 * exclusive create itself decides whether a name is free, so two processes cannot take the same
 * one.
 */
#include "services/sync/backup.hpp"

#include <fcntl.h>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <system_error>

#include "errors/app_error.hpp"
#include "services/sync/sync_paths.hpp"

namespace vantrel::services::backup {
namespace {

namespace fs = std::filesystem;

constexpr unsigned max_backups_per_second = 10'000;

AppError io_error(const fs::path& path, int error) {
  return AppError::io(fmt::format("{}: {}", path.string(), std::error_code(error, std::generic_category()).message()));
}

// Writes the whole content to a new file at `path` and syncs it. False when a file of that name
// exists already; throws for every other failure (a partly written file is removed).
bool write_new_file(const fs::path& path, std::string_view content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0 && errno == EEXIST) return false;
  if (fd < 0) throw io_error(path, errno);
  std::size_t written = 0;
  int error = 0;
  // One write may take only part of the bytes, so the loop continues from the offset reached; a
  // call interrupted with EINTR changes neither counter and is tried again.
  while (written < content.size() && error == 0) {
    const ssize_t step = ::write(fd, content.data() + written, content.size() - written);
    if (step >= 0) {
      written += static_cast<std::size_t>(step);
    } else if (errno != EINTR) {
      error = errno;
    }
  }
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  // The descriptor is closed after a failure too, but a close error counts only when nothing
  // failed before it, so the first cause is reported.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    ::unlink(path.c_str());
    throw io_error(path, error);
  }
  return true;
}

}  // namespace

std::string backup_stamp(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  return fmt::format("{:%Y-%m-%dT%H-%M-%S}", utc);
}

fs::path create_backup(const fs::path& backup_dir, std::string_view content, std::string_view slug,
                       std::chrono::system_clock::time_point when) {
  const fs::path folder = backup_dir / std::string(slug);
  if (!is_direct_child(folder, backup_dir)) throw AppError::io(fmt::format("unsafe backup folder name {}", slug));
  ensure_real_directory(folder);

  const std::string stamp = backup_stamp(when);
  // The first name carries no number: for the stamp 2025-03-01T14-07-55 the second try is
  // 2025-03-01T14-07-55-2.md. Only a taken name moves the loop on; other failures leave it as
  // exceptions.
  for (unsigned number = 1; number <= max_backups_per_second; ++number) {
    const fs::path target = folder / (number == 1 ? stamp + ".md" : fmt::format("{}-{}.md", stamp, number));
    if (write_new_file(target, content)) return target;
  }
  throw AppError::io(
      fmt::format("{}: more than {} backups of {} within one second", folder.string(), max_backups_per_second, slug));
}

}  // namespace vantrel::services::backup
