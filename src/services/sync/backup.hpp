#pragma once
// Copies of local resource files taken before the synchronisation replaces them:
// "{backup_dir}/{slug}/{UTC time as %Y-%m-%dT%H-%M-%S}.md", for example
// ".claude/.backups/code-reviewer/2025-03-01T14-07-55.md". A backup never replaces another: a
// second one of the same slug within the same second is "…T14-07-55-2.md", then "-3", and so on.
// Resources of different types with the same slug share the folder. Backups are never pruned.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace vantrel::services::backup {

// The stamp of a backup taken at `when`: "%Y-%m-%dT%H-%M-%S" in UTC.
std::string backup_stamp(std::chrono::system_clock::time_point when);

// Writes `content` (the exact bytes of the local file as it was) as a new backup of `slug` taken
// at `when`, and returns its path. The slug must already be a safe single path component; the
// folder is created (never through a symbolic link) and the file is created new (O_EXCL,
// O_NOFOLLOW), so an existing file or link is never replaced or followed; a file that cannot be
// written whole is removed again. Throws AppError Io.
std::filesystem::path create_backup(const std::filesystem::path& backup_dir, std::string_view content,
                                    std::string_view slug, std::chrono::system_clock::time_point when);

}  // namespace vantrel::services::backup
