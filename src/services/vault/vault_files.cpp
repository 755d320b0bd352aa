#include "services/vault/vault_files.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace vantrel::services {

std::optional<runtime::ReplaceFailure> write_vault_file(const std::filesystem::path& target, std::string_view content) {
  std::filesystem::path temporary = target;
  temporary += ".tmp";
  return runtime::replace_locked_file(target, temporary, content, 0600);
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
