#pragma once
// "hashes.json": one JSON object mapping a key to the SHA-256 (64 lower-case hex digits) of what
// was written under it. Keys: "{type}:{slug}" for every resource file the synchronisation wrote
// ("agent:code-reviewer", the hash of the service's content before the frontmatter was added),
// "playbooks:conventions" for the conventions document, and "plan:{file name}" for a plan file
// that `blueprint export` wrote. Entries are never removed.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::services::checksum {

// The largest hashes file read: 16 MiB, far beyond any real repository's resources.
inline constexpr std::size_t max_hashes_file_bytes = std::size_t{16} << 20;

// Sets `key` to `hash` in the file at `path`, keeping every other key: reads the file when it
// exists (a regular file reached without a link), inserts, and writes it whole again, pretty with
// two spaces, through the atomic-write helper (the directory is created when missing). Throws
// AppError Io for read, directory and write failures, Json ("JSON error: {}") for a file that is
// not a JSON object of strings; the file then stays as it was.
void save_hash(const std::filesystem::path& path, std::string_view key, std::string_view hash);

// The hash kept under `key`, none when the file or the key is missing. Throws as save_hash does
// for a file that cannot be read or is not a JSON object of strings.
std::optional<std::string> load_hash(const std::filesystem::path& path, std::string_view key);

}  // namespace vantrel::services::checksum
