#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace vantrel::services {

// The step of a private-file replacement that failed; callers word their errors by it.
enum class PrivateWriteStep { Write, Permissions, Rename };

struct PrivateWriteFailure {
  PrivateWriteStep step;
  int error;  // errno of the failing call
};

// Replaces `target` with `content` so that no reader ever sees a partial file and nobody but
// the owner can read it at any moment: the content goes to "<target>.tmp", created with mode
// 0600 (O_CREAT|O_EXCL|O_NOFOLLOW), is synced, set to mode 0600 and renamed over `target`.
// The caller must hold the vault's exclusive lock: a stale temporary file is taken to be left
// over from a crashed writer and removed first. On failure the temporary file is removed.
std::optional<PrivateWriteFailure> write_private_file(const std::filesystem::path& target,
                                                      std::string_view content);

struct FileReadResult {
  std::string content;
  int error = 0;  // errno of a failing call, 0 on success
};

// Reads at most `limit` bytes from the start of a file.
FileReadResult read_file_prefix(const std::filesystem::path& path, std::size_t limit);

// Creates `directory` and its missing parents, each with mode 0700 (existing ones are left
// as they are). Returns the error of the first failing step.
std::error_code create_private_directories(const std::filesystem::path& directory);

// "<target>.tmp" in the same directory.
std::filesystem::path temporary_path_for(const std::filesystem::path& target);

}  // namespace vantrel::services
