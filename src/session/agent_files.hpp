#pragma once
// The agent's own files under ~/.claude, and the one rule every path the agent hands over must
// pass before anything is opened: after symbolic links are resolved the file lies under
// ~/.claude/projects and its name ends in ".jsonl".
//
// Transcript paths reach the program from outside (hook events, live session records), so:
// - hook handling checks a main transcript with validate_transcript_path and a subagent's with
//   validate_agent_transcript_path;
// - whoever then reads the file opens it with open_transcript (session/transcript_file.hpp),
//   which checks the file it opened, not the path, so a file swapped after the check is refused.
//
// Everything here is synchronous and keeps no state. The home directory comes from a HomeLookup,
// so tests can point it anywhere.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "errors/result.hpp"

namespace vantrel::session {

// The user's home directory, or none. The default is config::home_dir (HOME when set and not
// empty, else the user database).
using HomeLookup = std::function<std::optional<std::filesystem::path>()>;
const HomeLookup& process_home();

// The largest subagent transcript the agent-transcript check accepts: 50 MiB.
inline constexpr std::uint64_t agent_transcript_size_limit = 52'428'800;

// The first "~" of a path that starts with one replaced by the home directory as text (bytes of
// the home that are not UTF-8 become U+FFFD); any other path, or any path without a home, as it
// is. "~/x" gives "<home>/x" and "~dev/x" gives "<home>dev/x".
std::string expand_tilde(std::string_view path, const HomeLookup& home = process_home());

// ~/.claude/projects, joined but not resolved; none without a home.
std::optional<std::filesystem::path> agent_projects_root(const HomeLookup& home = process_home());

// Whether `path` begins with every component of `root` (so ".../projectsX" is not under
// ".../projects") and names a file whose extension is exactly "jsonl". Purely lexical.
bool is_transcript_under(const std::filesystem::path& path, const std::filesystem::path& root);

// The strict check, for main transcripts: the canonical path of an existing file under the
// canonical projects root with the extension "jsonl". Failures are InvalidInput with
// "transcript path not found: {} ({})" or "transcript path rejected (must be under
// ~/.claude/projects/ and end with .jsonl): {}".
Result<std::filesystem::path> validate_transcript_path(std::string_view path, const HomeLookup& home = process_home());

// The check for subagent transcripts, which may not exist yet when the hook reports them: the
// path with only its tilde expanded, when it lies lexically under the unresolved projects root
// with the extension "jsonl", and, when the file exists, its canonical form lies under that root
// too and it holds at most agent_transcript_size_limit bytes. Failures are plain texts (Other):
// "empty transcript path", the "must be under" text, "transcript path rejected (canonicalize
// failed): {} ({})", "transcript path rejected after symlink resolution (canonical path is
// outside ~/.claude/projects/): {}" and "transcript file too large ({} bytes, max {} bytes): {}".
Result<std::filesystem::path> validate_agent_transcript_path(std::string_view path,
                                                             const HomeLookup& home = process_home());

// What the sidecar's look for the agent's live session found.
struct LiveSessionLookup {
  enum class Kind {
    found,        // description and transcript_path are set
    not_found,    // no usable record or transcript yet: look again later
    unavailable,  // no transcript streamer to hand the path to, or it has stopped: stop looking
  };
  Kind kind = Kind::not_found;
  std::string description;                // "version={} status={}", "?" for what the record lacks
  std::filesystem::path transcript_path;  // canonical, passed validate_transcript_path
};

// Hands a main transcript's path to the transcript streamer; false when the streamer has
// stopped. An empty function means the session runs without a streamer.
using MainTranscriptSink = std::function<bool(const std::filesystem::path&)>;

// Reads ~/.claude/sessions/<pid>.json (a regular file of at most 1 MiB), finds the transcript of
// the session it names, checks it with validate_transcript_path and hands it to `sink`.
// Without a sink it answers unavailable at once and touches no file; every miss before the
// hand-over is not_found, silently.
LiveSessionLookup find_live_session(std::uint32_t pid, const MainTranscriptSink& sink,
                                    const HomeLookup& home = process_home());

}  // namespace vantrel::session
