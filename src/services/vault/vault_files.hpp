#pragma once

// File access of the token vault: its directory and the private replacement of the vault and key
// files. (They are read with text::read_regular_file: only regular files, bounded.)

#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "runtime/atomic_file.hpp"

namespace vantrel::services {

// Replaces `target` privately: "<target>.tmp" with mode 0600, synced and renamed into place
// (runtime::replace_locked_file). The caller holds the vault's exclusive lock.
std::optional<runtime::ReplaceFailure> write_vault_file(const std::filesystem::path& target, std::string_view content);

// Creates `directory` and its missing parents, each with mode 0700 (existing ones are left
// as they are). Returns the error of the first failing step.
std::error_code create_private_directories(const std::filesystem::path& directory);

}  // namespace vantrel::services
