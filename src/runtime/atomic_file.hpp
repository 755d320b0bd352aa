#pragma once

// Replacing a file so that a reader (or a crash) never sees it half written.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace vantrel::runtime {

// Whether a new file gets `mode` less the process's umask, as open(2) gives it, or exactly `mode`.
enum class ModeRule { less_umask, exact };

// Writes `content` to a new temporary file beside `path` (created with O_EXCL and O_NOFOLLOW
// under a name of its own, and with `mode` from the start), syncs it and renames it over
// `path`. A reader sees the old file or the new one, never a mix; on failure the temporary
// file is removed and `path` is untouched. A symbolic link at `path` is replaced, not
// followed. Two writers racing on the same path are not coordinated: the last rename wins.
// Returns the error of the first failing step.
std::error_code write_file_atomically(const std::filesystem::path& path, std::string_view content, mode_t mode = 0666,
                                      ModeRule rule = ModeRule::less_umask);

// What the name of a write_file_atomically temporary (".<name>.tmp-<pid>-<random>") tells: the
// name of the file it was to replace and the process that wrote it. A writer killed between
// creating and renaming its temporary leaves it behind; the name is how a clean-up finds it and
// tells whether its writer may still be at work. None for any other name.
struct TemporaryOrigin {
  std::string target_name;
  std::uint32_t writer_pid = 0;
};
std::optional<TemporaryOrigin> temporary_origin(std::string_view file_name);

// The step of replace_locked_file that failed; callers word their errors by it.
enum class ReplaceStep { Write, Permissions, Rename };

struct ReplaceFailure {
  ReplaceStep step;
  std::error_code error;
};

// For writers already serialised by a lock that need a fixed temporary name and an exact mode
// whatever the umask (secrets: 0600). Removes a stale `temporary` (a crashed writer's), creates
// it with O_EXCL|O_NOFOLLOW and `mode`, writes and syncs `content`, sets exactly `mode` and
// renames it over `path`. On failure the temporary file is removed and the step is reported.
std::optional<ReplaceFailure> replace_locked_file(const std::filesystem::path& path,
                                                  const std::filesystem::path& temporary, std::string_view content,
                                                  mode_t mode);

}  // namespace vantrel::runtime
