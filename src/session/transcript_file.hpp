#pragma once
// Opening a transcript that the agent named. The path was checked when the hook reported it,
// but the file may be written, replaced or swapped for a link later: every reader opens it here,
// at every attempt, and this checks the file it actually opened.
//
//   Result<std::string> lines = session::read_transcript(path, session::agent_transcript_size_limit);
//   if (!lines) output::debug_log("SUBAGENT", "{}", lines.error().message());

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "errors/result.hpp"
#include "runtime/unique_fd.hpp"
#include "session/agent_files.hpp"

namespace vantrel::session {

struct OpenTranscript {
  runtime::UniqueFd fd;
  std::filesystem::path real_path;  // where the opened file lies (from /proc/self/fd)
  std::uint64_t size = 0;           // its size when it was opened
};

// Opens `path` read-only without following a final symbolic link and keeps it only when the
// opened file is a regular file of at most `max_bytes` bytes (none: any size) whose real path
// lies under the canonical ~/.claude/projects with the extension "jsonl". Errors (Other):
// "transcript path not found: {} ({})", "path {} is a symlink; refusing to follow",
// "transcript {} is not a regular file; refusing to read", "transcript file too large ({} bytes,
// max {} bytes): {}", and the "must be under ~/.claude/projects/" text naming the real path.
Result<OpenTranscript> open_transcript(const std::filesystem::path& path, std::optional<std::uint64_t> max_bytes,
                                       const HomeLookup& home = process_home());

// The same; `missing` tells whether nothing exists at the path (ENOENT or ENOTDIR).
Result<OpenTranscript> open_transcript_reporting_missing(const std::filesystem::path& path,
                                                         std::optional<std::uint64_t> max_bytes, const HomeLookup& home,
                                                         bool& missing);

// The whole transcript, opened with open_transcript; a file that grows past `max_bytes` while it
// is read is refused with the "too large" text too.
Result<std::string> read_transcript(const std::filesystem::path& path, std::uint64_t max_bytes,
                                    const HomeLookup& home = process_home());

// The same, telling a path where nothing exists (none) apart from every other failure, for
// readers that wait for a file the agent has yet to write.
Result<std::optional<std::string>> read_transcript_if_present(const std::filesystem::path& path,
                                                              std::uint64_t max_bytes,
                                                              const HomeLookup& home = process_home());

}  // namespace vantrel::session
