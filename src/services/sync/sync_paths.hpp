#pragma once
// Where the launch-time synchronisation keeps its files, relative to the working directory (the
// repository), and the safe ways to reach them.
//
//   SyncPaths paths = SyncPaths::make(api);
//   paths.claude_dir      ".claude"                       agents, skills, commands, rules, playbooks.md
//   paths.backup_dir      ".claude/.backups"              copies of local files before they are replaced
//   paths.hashes_path     ".vantrel/cache/hashes.json"    content hashes of what was written
//   paths.last_sync_path  ".vantrel/cache/last-sync.json" the last complete pass
//
// A cloned repository decides what lies at these paths, so nothing here writes through a
// symbolic link: the directories on the way are checked to be real directories (and created
// when missing), and files are replaced through the atomic-write helper, which replaces a link
// rather than following it.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "services/client/api_client.hpp"

namespace vantrel::services {

// The synchronisation's contact with the clock and the debug log; tests replace them.
struct SyncHooks {
  std::function<std::chrono::system_clock::time_point()> now;
  // One debug-log record: component, message.
  std::function<void(std::string_view component, std::string_view message)> log;

  // The system clock and the process debug log.
  static SyncHooks system();

  // An error record: component "ERROR", message "[{context}] {message}".
  void log_error(std::string_view context, std::string_view message) const;
};

struct SyncPaths {
  std::filesystem::path claude_dir{".claude"};
  std::filesystem::path backup_dir{".claude/.backups"};
  std::filesystem::path hashes_path{".vantrel/cache/hashes.json"};
  std::filesystem::path last_sync_path{".vantrel/cache/last-sync.json"};
  std::shared_ptr<ApiClient> api;
  SyncHooks hooks = SyncHooks::system();

  // The standard paths with this client. No I/O; never fails.
  static SyncPaths make(std::shared_ptr<ApiClient> api);
};

// Makes sure that every component of the relative directory `dir` is a real directory, creating
// the missing ones (mode 0777 less the umask). Throws AppError Io when a component is a symbolic
// link or something other than a directory ("{path} is a symbolic link; refusing to write
// through it", "{path} is not a directory"), or cannot be created. An absolute `dir` is checked
// from the root the same way.
void ensure_real_directory(const std::filesystem::path& dir);

// Writes `content` to `path` whole: its directory made a real one (ensure_real_directory), then
// the atomic-write helper, so a reader never sees half a file and a link at `path` is replaced.
// Throws AppError Io ("{path}: {reason}").
void write_sync_file(const std::filesystem::path& path, std::string_view content);

// The text of the local file at `path`, or none when nothing is there. Only a regular file
// reached without a final symbolic link is read (a FIFO or device is refused unopened), at most
// `max_bytes`, and it must be UTF-8; anything else throws AppError Io with the reason.
std::optional<std::string> read_sync_file(const std::filesystem::path& path, std::size_t max_bytes);

// Whether `path`, taken lexically, names an entry directly inside `dir` (its parent is `dir` and
// its file name is neither empty, "." nor ".."). The check every target built from a service
// name passes before it is used.
bool is_direct_child(const std::filesystem::path& path, const std::filesystem::path& dir);

}  // namespace vantrel::services
