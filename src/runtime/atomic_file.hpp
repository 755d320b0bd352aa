#pragma once

// Replacing a file so that a reader (or a crash) never sees it half written.

#include <sys/types.h>

#include <filesystem>
#include <string_view>
#include <system_error>

namespace vantrel::runtime {

// Writes `content` to a new temporary file beside `path` (created with O_EXCL and O_NOFOLLOW
// and with `mode`, less the process's umask, from the start), syncs it and renames it over
// `path`. A reader sees the old file or the new one, never a mix; on failure the temporary
// file is removed and `path` is untouched. A symbolic link at `path` is replaced, not
// followed. Two writers racing on the same path are not coordinated: the last rename wins.
// Returns the error of the first failing step.
std::error_code write_file_atomically(const std::filesystem::path& path, std::string_view content,
                                      mode_t mode = 0666);

}  // namespace vantrel::runtime
