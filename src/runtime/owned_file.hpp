#pragma once
// Opening files in directories where a symbolic link or another user's file would be an attack:
// the instance registry's files are opened without following a final link and must be regular
// files of the effective user.

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "errors/result.hpp"
#include "runtime/unique_fd.hpp"

namespace vantrel::runtime {

// Opens `path` read-only without following a final symbolic link. None when the file does not
// exist; a symbolic link is "path {} is a symlink; refusing to follow"; other failures are Io.
Result<std::optional<UniqueFd>> open_nofollow(const std::filesystem::path& path);

// The open file's permission bits (mode & 0777) when it is a regular file owned by `owner`;
// otherwise "file {} owned by uid {} (expected {}); refusing to use" or "path {} is not a
// regular file; refusing to use" (`path` only names the file in messages). A failed fstat is Io.
Result<mode_t> check_owned_regular_file(int fd, const std::filesystem::path& path, uid_t owner = ::geteuid());

// The rest of an open file's bytes; a read error is Io.
Result<std::string> read_open_file(int fd);

}  // namespace vantrel::runtime
