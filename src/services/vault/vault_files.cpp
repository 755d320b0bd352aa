#include "services/vault/vault_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vantrel::services {

std::optional<runtime::ReplaceFailure> write_vault_file(const std::filesystem::path& target, std::string_view content) {
  std::filesystem::path temporary = target;
  temporary += ".tmp";
  return runtime::replace_locked_file(target, temporary, content, 0600);
}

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

}  // namespace vantrel::services
