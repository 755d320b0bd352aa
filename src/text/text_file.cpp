#include "text/text_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "text/utf8.hpp"

namespace vantrel::text {
namespace {

FileRead failed(FileReadFailure failure, std::error_code error, std::string message) {
  FileRead read;
  read.failure = failure;
  read.error = error;
  read.message = std::move(message);
  return read;
}

FileRead system_failure(int error_number) {
  FileReadFailure failure = error_number == ENOENT ? FileReadFailure::missing : FileReadFailure::system;
  return failed(failure, std::error_code(error_number, std::generic_category()), std::strerror(error_number));
}

std::string size_text(std::size_t bytes) {
  if (bytes >= (std::size_t{1} << 20) && bytes % (std::size_t{1} << 20) == 0) return fmt::format("{} MiB", bytes >> 20);
  if (bytes >= 1024 && bytes % 1024 == 0) return fmt::format("{} KiB", bytes >> 10);
  return fmt::format("{} {}", bytes, bytes == 1 ? "byte" : "bytes");
}

FileRead too_large(const std::filesystem::path& path, std::size_t max_bytes) {
  return failed(FileReadFailure::too_large, std::make_error_code(std::errc::file_too_large),
                fmt::format("file {} is larger than {}; refusing to use", path.string(), size_text(max_bytes)));
}

FileRead symbolic_link(const std::filesystem::path& path) {
  return failed(FileReadFailure::symbolic_link, std::make_error_code(std::errc::too_many_symbolic_link_levels),
                fmt::format("path {} is a symlink; refusing to follow", path.string()));
}

// What the metadata of one file (before opening, or of the open file) says against the rules;
// none when it may be read.
std::optional<FileRead> refusal(const struct stat& status, const std::filesystem::path& path,
                                const FileReadRules& rules) {
  if (S_ISLNK(status.st_mode)) return symbolic_link(path);
  if (!S_ISREG(status.st_mode)) {
    return failed(FileReadFailure::not_regular, std::make_error_code(std::errc::invalid_argument),
                  fmt::format("path {} is not a regular file; refusing to use", path.string()));
  }
  if (rules.owner && status.st_uid != *rules.owner) {
    return failed(FileReadFailure::foreign_owner, std::make_error_code(std::errc::permission_denied),
                  fmt::format("file {} owned by uid {} (expected {}); refusing to use", path.string(), status.st_uid,
                              *rules.owner));
  }
  if (status.st_size > 0 && static_cast<std::uintmax_t>(status.st_size) > rules.max_bytes) {
    return too_large(path, rules.max_bytes);
  }
  return std::nullopt;
}

class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

FileRead read_regular_file(const std::filesystem::path& path, const FileReadRules& rules) {
  const bool follow = rules.final_link == FinalLink::follow;
  // Judged before opening, so that no FIFO, terminal or device is ever opened on purpose.
  struct stat status {};
  if ((follow ? ::stat(path.c_str(), &status) : ::lstat(path.c_str(), &status)) != 0) return system_failure(errno);
  if (auto refused = refusal(status, path, rules)) return std::move(*refused);

  // Whatever replaced the file since: no wait on a FIFO, no controlling terminal, no link.
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (follow ? 0 : O_NOFOLLOW);
  OpenFile file(::open(path.c_str(), flags));
  if (file.get() < 0) {
    if (errno == ELOOP && !follow) return symbolic_link(path);  // a link put there since the lstat
    return system_failure(errno);
  }
  if (::fstat(file.get(), &status) != 0) return system_failure(errno);
  if (auto refused = refusal(status, path, rules)) return std::move(*refused);

  std::string bytes;
  char buffer[16384];
  // One byte more than allowed tells a file that grew past the cap (or reports a size of 0,
  // as files under /proc do) from one that fits. The room is counted without adding to the cap,
  // so that a cap of SIZE_MAX (no cap) reads the whole file rather than wrapping to nothing.
  while (bytes.size() <= rules.max_bytes) {
    std::size_t room = rules.max_bytes - bytes.size();
    std::size_t wanted = room < sizeof buffer ? room + 1 : sizeof buffer;
    ssize_t got = ::read(file.get(), buffer, wanted);
    if (got == 0) break;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return system_failure(errno);
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  if (bytes.size() > rules.max_bytes) return too_large(path, rules.max_bytes);
  FileRead read;
  read.content = std::move(bytes);
  read.owner = status.st_uid;
  read.mode = status.st_mode & 0777;
  return read;
}

FileRead read_utf8_file(const std::filesystem::path& path, const FileReadRules& rules) {
  FileRead read = read_regular_file(path, rules);
  if (read.content && !is_valid_utf8(*read.content)) {
    return failed(FileReadFailure::not_utf8, std::make_error_code(std::errc::illegal_byte_sequence),
                  "stream did not contain valid UTF-8");
  }
  return read;
}

}  // namespace vantrel::text
