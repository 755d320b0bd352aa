#include "output/local_ignore.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace vantrel::output {

std::error_code create_local_ignore(const std::filesystem::path& directory) {
  const std::filesystem::path path = directory / ".gitignore";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return {};
    return {errno, std::generic_category()};
  }
  std::string_view rest = kLocalIgnoreRules;
  std::error_code failure;
  while (!rest.empty()) {
    const ssize_t wrote = ::write(fd, rest.data(), rest.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      failure = wrote < 0 ? std::error_code(errno, std::generic_category()) : std::make_error_code(std::errc::io_error);
      break;
    }
    rest.remove_prefix(static_cast<std::size_t>(wrote));
  }
  ::close(fd);
  // Half a rule list would ignore less than it says: none is better, and the next run tries again.
  if (failure) ::unlink(path.c_str());
  return failure;
}

}  // namespace vantrel::output
