#pragma once

// Reading a whole file without trusting what lies at the path. A repository or another user may
// have put a FIFO, a device, a directory, a symbolic link to /dev/zero or a huge file where a
// small file is expected: the reads here never block on such a thing, never read more than a
// cap and say why a file was refused.
//
//   text::FileRead read = text::read_utf8_file(dir / ".agent" / "config.yml");
//   if (read.missing()) …                 // nothing there
//   else if (!read.content) … read.message …   // refused or unreadable, with the reason
//
// A path whose metadata says it is not a regular file is refused before it is opened, so no
// device is ever opened; the file that was opened is checked again (fstat), and the open does not
// block, so a FIFO swapped in between cannot hang the read either.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace vantrel::text {

// The cap of a whole-file read unless the caller names another: 1 MiB.
inline constexpr std::size_t default_file_read_cap = std::size_t{1} << 20;

// Whether a symbolic link as the path's last component is followed or refused.
enum class FinalLink { follow, refuse };

struct FileReadRules {
  std::size_t max_bytes = default_file_read_cap;  // SIZE_MAX: no cap, the whole file
  FinalLink final_link = FinalLink::follow;
  std::optional<uid_t> owner;  // when set, a file of another user is refused
};

// Why a read gave no content.
enum class FileReadFailure {
  none,
  missing,        // no such file (or a missing directory on the way)
  symbolic_link,  // a link where FinalLink::refuse was asked
  not_regular,    // a directory, FIFO, socket or device
  foreign_owner,  // owned by another user than FileReadRules::owner
  too_large,      // more than FileReadRules::max_bytes
  not_utf8,       // read_utf8_file only
  system,         // another error of the system
};

struct FileRead {
  std::optional<std::string> content;  // the file's bytes; none when the read failed
  FileReadFailure failure = FileReadFailure::none;
  std::error_code error;  // the system's error, or the one that matches the failure
  std::string message;    // the reason as a sentence (the system's text, or one naming the path)
  uid_t owner = 0;        // of the file read, when it was read
  mode_t mode = 0;        // its permission bits (mode & 0777), when it was read

  bool missing() const { return failure == FileReadFailure::missing; }
};

// The whole content of the regular file at `path`, at most `rules.max_bytes` bytes. Messages:
// the system's text (also for a missing file), "path {} is a symlink; refusing to follow",
// "path {} is not a regular file; refusing to use", "file {} owned by uid {} (expected {});
// refusing to use" and "file {} is larger than {}; refusing to use".
FileRead read_regular_file(const std::filesystem::path& path, const FileReadRules& rules = {});

// read_regular_file, and then the content must be UTF-8 ("stream did not contain valid UTF-8").
FileRead read_utf8_file(const std::filesystem::path& path, const FileReadRules& rules = {});

}  // namespace vantrel::text
