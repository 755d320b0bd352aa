/*
 * Opens a transcript by path, checks it, and reads its bytes through the same descriptor. The
 * public functions all go through open_checked, which looks at the path first and then judges
 * type, size and location on the open descriptor. The bytes therefore come from the file that was
 * checked, even if the path is replaced meanwhile. Failures come back as Result errors, and a
 * separate flag marks the case where nothing exists at the path.
 */
#include "session/transcript_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "errors/app_error.hpp"
#include "runtime/owned_file.hpp"

namespace vantrel::session {

namespace {

AppError too_large(std::uint64_t size, std::uint64_t max_bytes, const std::filesystem::path& path) {
  return AppError::other(
      fmt::format("transcript file too large ({} bytes, max {} bytes): {}", size, max_bytes, path.string()));
}

// Reads until the end of the file, or until more than `max_bytes` were read.
Result<std::string> read_at_most(int fd, std::uint64_t max_bytes, bool& over) {
  std::string bytes;
  char buffer[65536];
  over = false;
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return AppError::io(std::error_code(errno, std::generic_category()));
    if (got == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(got));
    // The limit is tested after the append, so the string can exceed it by up to one buffer. A
    // file of exactly max_bytes passes. With a limit of 100,000 and two full reads, 131,072 bytes
    // are held when the loop stops.
    if (bytes.size() > max_bytes) {
      over = true;
      return bytes;
    }
  }
}

// Linux exposes each open descriptor as a link under /proc/self/fd. Reading that link gives the
// path of the file actually open, with directory links resolved, whatever the caller's path now
// leads to. If it cannot be read, open_checked rejects the file.
std::optional<std::filesystem::path> real_path_of(int fd) {
  std::error_code error;
  std::filesystem::path real = std::filesystem::read_symlink(fmt::format("/proc/self/fd/{}", fd), error);
  if (error) return std::nullopt;
  return real;
}

}  // namespace

namespace {

// ENOTDIR means that a parent in the path is not a directory, so nothing can exist below it. Other
// errors, such as a denied permission, do not count as missing.
bool names_nothing(int error) {
  return error == ENOENT || error == ENOTDIR;
}

// open_transcript; `missing` (when given) tells whether nothing was found at the path.
Result<OpenTranscript> open_checked(const std::filesystem::path& path, std::optional<std::uint64_t> max_bytes,
                                    const HomeLookup& home, bool* missing) {
  if (missing) *missing = false;
  // System calls stop at the first NUL, so "a.jsonl" followed by a NUL and more text would open
  // a.jsonl instead of the path named. `missing` stays false here.
  if (path.native().find('\0') != std::string::npos) {
    return AppError::other(fmt::format("transcript path not found: {} ({})", path.string(), system_message(EINVAL)));
  }
  // Nothing but a regular file is ever opened, so no device is touched; the open file is checked
  // again below, since the path may change in between.
  struct stat before {};
  if (::lstat(path.c_str(), &before) != 0) {
    if (missing) *missing = names_nothing(errno);
    return AppError::other(fmt::format("transcript path not found: {} ({})", path.string(), system_message(errno)));
  }
  if (S_ISLNK(before.st_mode)) {
    return AppError::other(fmt::format("path {} is a symlink; refusing to follow", path.string()));
  }
  if (!S_ISREG(before.st_mode)) {
    return AppError::other(fmt::format("transcript {} is not a regular file; refusing to read", path.string()));
  }
  Result<std::optional<runtime::UniqueFd>> opened = runtime::open_nofollow(path);
  if (!opened) return opened.error();
  // The file can vanish between lstat and the open, so a result without a descriptor is reported
  // like an ENOENT from lstat.
  if (!opened.value()) {
    if (missing) *missing = true;
    return AppError::other(fmt::format("transcript path not found: {} ({})", path.string(), system_message(ENOENT)));
  }
  OpenTranscript transcript{std::move(*opened.value())};

  struct stat status {};
  if (::fstat(transcript.fd.get(), &status) != 0) return AppError::io(std::error_code(errno, std::generic_category()));
  if (!S_ISREG(status.st_mode)) {
    return AppError::other(fmt::format("transcript {} is not a regular file; refusing to read", path.string()));
  }
  transcript.size = static_cast<std::uint64_t>(status.st_size);
  if (max_bytes && transcript.size > *max_bytes) return too_large(transcript.size, *max_bytes, path);

  std::optional<std::filesystem::path> real = real_path_of(transcript.fd.get());
  std::optional<std::filesystem::path> root = agent_projects_root(home);
  // The real path has its links resolved, so the root must be canonical too, or a home directory
  // reached through a link would never match. A root that cannot be resolved becomes none, and the
  // test below then rejects the transcript.
  if (root) {
    std::error_code error;
    std::filesystem::path resolved = std::filesystem::canonical(*root, error);
    root = error ? std::nullopt : std::optional(std::move(resolved));
  }
  if (!real || !root || !is_transcript_under(*real, *root)) {
    return AppError::other(
        fmt::format("transcript path rejected (must be under ~/.claude/projects/ and end with .jsonl): {}",
                    real.value_or(path).string()));
  }
  transcript.real_path = std::move(*real);
  return transcript;
}

Result<std::string> read_opened(const OpenTranscript& opened, const std::filesystem::path& path,
                                std::uint64_t max_bytes) {
  bool over = false;
  Result<std::string> bytes = read_at_most(opened.fd.get(), max_bytes, over);
  // The size reported here is the number of bytes read before stopping, not the file's full size.
  if (bytes && over) return too_large(bytes.value().size(), max_bytes, path);
  return bytes;
}

}  // namespace

Result<OpenTranscript> open_transcript(const std::filesystem::path& path, std::optional<std::uint64_t> max_bytes,
                                       const HomeLookup& home) {
  return open_checked(path, max_bytes, home, nullptr);
}

Result<OpenTranscript> open_transcript_reporting_missing(const std::filesystem::path& path,
                                                         std::optional<std::uint64_t> max_bytes, const HomeLookup& home,
                                                         bool& missing) {
  return open_checked(path, max_bytes, home, &missing);
}

Result<std::string> read_transcript(const std::filesystem::path& path, std::uint64_t max_bytes,
                                    const HomeLookup& home) {
  Result<OpenTranscript> opened = open_transcript(path, max_bytes, home);
  if (!opened) return opened.error();
  return read_opened(opened.value(), path, max_bytes);
}

Result<std::optional<std::string>> read_transcript_if_present(const std::filesystem::path& path,
                                                              std::uint64_t max_bytes, const HomeLookup& home) {
  bool missing = false;
  Result<OpenTranscript> opened = open_checked(path, max_bytes, home, &missing);
  // Absence is a success holding no string, while an empty file gives a present, empty string.
  // Refusals such as a symlink or a wrong directory leave `missing` false and stay errors.
  if (!opened && missing) return std::optional<std::string>();
  if (!opened) return opened.error();
  Result<std::string> bytes = read_opened(opened.value(), path, max_bytes);
  if (!bytes) return bytes.error();
  return std::optional<std::string>(std::move(bytes).value());
}

}  // namespace vantrel::session
