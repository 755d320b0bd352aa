/*
 * Creates log files under names not yet taken and ties each descriptor to one owning object.
 * create_log_file tries numbered names until an exclusive open succeeds, then hands the descriptor
 * to a LogFile, which writes to it and closes it. The "latest" link is a separate step that works
 * on names alone and needs no open file.
 */
#include "output/log_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace vantrel::output {

LogFile::LogFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}

// The source is left with -1, which its destructor skips, so the descriptor is closed once.
LogFile::LogFile(LogFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

LogFile& LogFile::operator=(LogFile&& other) noexcept {
  if (this != &other) {
    // The file held so far is closed first, or its descriptor would leak when overwritten.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

LogFile::~LogFile() {
  if (fd_ >= 0) ::close(fd_);
}

void LogFile::write(std::string_view text) const {
  // write may take only part of the text, so the loop goes on with the rest; an interrupted call
  // is repeated, and another failure drops what remains.
  while (!text.empty()) {
    ssize_t written = ::write(fd_, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

namespace {

// Enough attempts for any number of processes that start within one second.
constexpr int kMaxNameAttempts = 1000;

// Attempt 1 has no number, so the second file of a stamp ends in "-2.log".
std::string numbered_name(std::string_view prefix, std::string_view stamp, int attempt) {
  if (attempt == 1) return fmt::format("{}-{}.log", prefix, stamp);
  return fmt::format("{}-{}-{}.log", prefix, stamp, attempt);
}

}  // namespace

std::optional<LogFile> create_log_file(const std::filesystem::path& directory, std::string_view prefix,
                                       std::string_view stamp, std::error_code& error) {
  // O_EXCL makes the existence check and the creation one step, so two processes cannot both get
  // the same name.
  constexpr int kFlags = O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  for (int attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
    std::filesystem::path path = directory / numbered_name(prefix, stamp, attempt);
    int fd = ::open(path.c_str(), kFlags, 0600);
    if (fd >= 0) {
      error.clear();
      return LogFile(fd, std::move(path));
    }
    // Only a taken name is worth another attempt; other errors, such as a missing directory, end
    // the search at once.
    if (errno != EEXIST) {
      error = std::error_code(errno, std::generic_category());
      return std::nullopt;
    }
  }
  error = std::make_error_code(std::errc::file_exists);
  return std::nullopt;
}

void point_latest_link(const std::filesystem::path& directory, std::string_view link_name,
                       const std::string& target_name) {
  std::filesystem::path link = directory / link_name;
  std::error_code ignored;
  // create_symlink fails on an existing name, so the old entry has to go first; for a moment there
  // is no link.
  std::filesystem::remove(link, ignored);
  std::filesystem::create_symlink(target_name, link, ignored);
}

}  // namespace vantrel::output
