#pragma once

// File access of the token vault: its directory, bounded reads, and private replacement of the
// vault and key files.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "runtime/atomic_file.hpp"

namespace vantrel::services {

// Replaces `target` privately: "<target>.tmp" with mode 0600, synced and renamed into place
// (runtime::replace_locked_file). The caller holds the vault's exclusive lock.
std::optional<runtime::ReplaceFailure> write_vault_file(const std::filesystem::path& target, std::string_view content);

struct FileReadResult {
  std::string content;
  int error = 0;  // errno of a failing call, 0 on success
};

// Reads at most `limit` bytes from the start of a file.
FileReadResult read_file_prefix(const std::filesystem::path& path, std::size_t limit);

// Creates `directory` and its missing parents, each with mode 0700 (existing ones are left
// as they are). Returns the error of the first failing step.
std::error_code create_private_directories(const std::filesystem::path& directory);

}  // namespace vantrel::services
