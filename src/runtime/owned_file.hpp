#pragma once
// Opening files in directories where a symbolic link or another user's file would be an attack:
// the instance registry's files are opened without following a final link and must be regular
// files of the effective user.

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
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

struct OwnedFile {
  std::string content;
  mode_t mode = 0;  // permission bits (mode & 0777)
};

// The content of the regular file of `owner` at `path`, read without following a final link
// and at most `max_bytes` long (text::read_regular_file). None when it does not exist. The
// refusals are Other errors with the messages of open_nofollow and check_owned_regular_file
// (and "file {} is larger than {}; refusing to use"); a failing system call is Io.
Result<std::optional<OwnedFile>> read_owned_file(const std::filesystem::path& path, std::size_t max_bytes,
                                                 uid_t owner = ::geteuid());

// The rest of an open file's bytes, at most `max_bytes` of them; a read error is Io.
Result<std::string> read_open_file(int fd, std::size_t max_bytes);

}  // namespace vantrel::runtime
