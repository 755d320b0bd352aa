#pragma once

// The executable inside a release archive (a gzip-compressed tar), read in memory through
// libarchive. libarchive and the compression libraries it needs are loaded only when an archive
// is opened, so that no other command pays for mapping them at start-up.

#include <cstddef>
#include <string>
#include <string_view>

namespace vantrel::services::update_service {

// The most an executable in a release may hold once unpacked.
inline constexpr std::size_t kMaxExecutableBytes = 512u * 1024 * 1024;

// The bytes of the regular file named `binary_name` (at the top or in one directory of the
// archive, as release archives lay it out). Throws AppError Other when the archive cannot be
// read, holds no such regular file (a link of that name does not count), or the file is larger
// than `max_bytes`.
std::string extract_executable(std::string_view archive, std::string_view binary_name,
                               std::size_t max_bytes = kMaxExecutableBytes);

}  // namespace vantrel::services::update_service
