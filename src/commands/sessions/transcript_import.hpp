#pragma once

// The agent's past conversations on this machine, as `sessions import` reads them: finding the
// transcript files under ~/.claude/projects, finding one by its id (or a prefix of it), and
// condensing one file into the ImportedConversation the service stores.
//
//   TranscriptScan scan = session_import::scan_transcripts(std::nullopt, "2026-01-15");
//   for (const ProjectTranscripts& project : scan.projects)
//     for (const auto& file : project.files)
//       if (auto conversation = session_import::parse_transcript_file(file)) …
//
// Nothing here fails: what cannot be listed, opened or read gives fewer results, and the reasons
// go to the debug log under "IMPORT". Files are read line by line through a small buffer, one at a
// time, and a line longer than the cap is skipped, so a runaway file costs at most one line.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/api/session_import.hpp"

namespace vantrel::commands::sessions::session_import {

// The longest line read; longer ones are skipped.
inline constexpr std::size_t max_line_bytes = 10 * 1024 * 1024;
// The read buffer.
inline constexpr std::size_t read_buffer_bytes = 8192;
// Shortest id accepted by resolve_transcript_id.
inline constexpr std::size_t min_id_characters = 8;
inline constexpr std::size_t initial_prompt_characters = 500;
inline constexpr std::size_t summary_characters = 10'000;

struct ProjectTranscripts {
  std::string project_path;                  // the directory name with every "-" as "/"
  std::string dir_name;                      // the directory's own name
  std::vector<std::filesystem::path> files;  // newest first
};

struct TranscriptScan {
  std::vector<ProjectTranscripts> projects;  // only those with a transcript, in listing order
  std::uint64_t total_files = 0;
};

// Where the agent keeps its project directories: ~/.claude/projects under `home`, or the relative
// ".claude/projects" without a home.
std::filesystem::path default_projects_root(const std::optional<std::filesystem::path>& home);

// The transcripts under `path` (default: default_projects_root of the user's home): in each
// directory of it (links followed), the regular files "*.jsonl" whose names are UTF-8 and do not
// start with "agent-". With `since` ("YYYY-MM-DD"), only files modified at or after 00:00 UTC of
// that day (a file whose time cannot be read is kept and sorted last).
TranscriptScan scan_transcripts(const std::optional<std::string>& path, const std::optional<std::string>& since);
TranscriptScan scan_transcripts(const std::optional<std::string>& path, const std::optional<std::string>& since,
                                const std::optional<std::filesystem::path>& home);

// The one transcript under ~/.claude/projects (never another root) whose id starts with `id`
// (at least 8 characters of hex digits and "-"); an exact name wins over other matches. Several
// matches without an exact one: none, after "Ambiguous transcript ID '{}' matches {} files:" and
// one line per match on `errors` (standard error by default).
std::optional<std::filesystem::path> resolve_transcript_id(std::string_view id);
std::optional<std::filesystem::path> resolve_transcript_id(std::string_view id,
                                                           const std::optional<std::filesystem::path>& home,
                                                           std::string* errors);

// Whether a file name without extension is an agent session id: 36 characters, "-" at positions 9, 14,
// 19 and 24, hex digits elsewhere.
bool is_agent_session_id(std::string_view name);

// The conversation of one transcript file; none when the name is no session id, the file cannot
// be opened as a regular file, or it holds no assistant record and no input tokens, or no
// timestamp. `line_cap` is the longest line read (a parameter so that tests need no 10 MiB line).
std::optional<types::api::ImportedConversation> parse_transcript_file(const std::filesystem::path& path,
                                                                      std::size_t line_cap = max_line_bytes);

}  // namespace vantrel::commands::sessions::session_import
