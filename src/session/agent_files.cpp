/*
 * Decides which transcript paths may be used and finds the transcript of a running agent session
 * from its pid. Both path checks expand the tilde and compare the path with the projects root
 * component by component; the strict one demands an existing file and returns its canonical path,
 * while the one for subagents also accepts a file that is not there yet and returns the path
 * unresolved. The live lookup reads the session record, derives the transcript path from it,
 * passes that through the strict check and only then hands it to the sink. Expected failures come
 * back as results or lookup kinds.
 */
#include "session/agent_files.hpp"

#include <fmt/format.h>

#include <system_error>

#include "config/directories.hpp"
#include "json/json.hpp"
#include "output/debug_log.hpp"
#include "session/live_session.hpp"
#include "text/text_file.hpp"
#include "text/utf8.hpp"
#include "types/api/session_file.hpp"
#include "types/api/transcript_location.hpp"

namespace vantrel::session {

namespace {

constexpr std::string_view must_be_under =
    "transcript path rejected (must be under ~/.claude/projects/ and end with .jsonl): {}";

// The largest live session record that is read; the agent's are a few hundred bytes.
constexpr std::size_t session_record_limit = std::size_t{1} << 20;

// The system's text for a failed path operation; a NUL byte never reaches the system, since it
// would cut the path short there.
std::string nul_byte_text() {
  return "file name contained an unexpected NUL byte";
}

}  // namespace

// Only the function object is built once; the home directory itself is asked for again on every
// call.
const HomeLookup& process_home() {
  static const HomeLookup lookup = [] { return config::home_dir(); };
  return lookup;
}

std::string expand_tilde(std::string_view path, const HomeLookup& home) {
  if (!path.starts_with('~')) return std::string(path);
  std::optional<std::filesystem::path> directory = home();
  if (!directory) return std::string(path);
  return text::decode_utf8_lossy(directory->native()) + std::string(path.substr(1));
}

std::optional<std::filesystem::path> agent_projects_root(const HomeLookup& home) {
  std::optional<std::filesystem::path> directory = home();
  if (!directory) return std::nullopt;
  return types::api::agent_projects_dir(*directory);
}

// With root /h/.claude/projects and path /h/.claude/projects/a/s.jsonl, the loop uses up the
// root's components and stops with `at` on "a". A ".." is compared like any other name, so the
// answer describes the place on disk only if the caller passes a canonical path.
bool is_transcript_under(const std::filesystem::path& path, const std::filesystem::path& root) {
  auto at = path.begin();
  for (const std::filesystem::path& component : root) {
    if (component.empty()) continue;  // a trailing separator of the root
    if (at == path.end() || *at != component) return false;
    ++at;
  }
  if (at == path.end()) return false;  // the root itself
  // A file named just ".jsonl" is refused, since a leading dot does not begin an extension, and so
  // is "s.JSONL".
  return path.filename().extension() == ".jsonl";
}

Result<std::filesystem::path> validate_transcript_path(std::string_view path, const HomeLookup& home) {
  const std::string expanded = expand_tilde(path, home);
  if (expanded.find('\0') != std::string::npos) {
    return AppError::invalid_input(fmt::format("transcript path not found: {} ({})", expanded, nul_byte_text()));
  }
  std::error_code error;
  // Resolves links and ".." and fails when the file does not exist, so the comparison below sees
  // the real location.
  const std::filesystem::path canonical = std::filesystem::canonical(expanded, error);
  if (error) {
    return AppError::invalid_input(fmt::format("transcript path not found: {} ({})", expanded, error.message()));
  }
  std::optional<std::filesystem::path> root = agent_projects_root(home);
  if (root) {
    // The root has to be resolved like the path. If ~/.claude links to /data/c, the transcript's
    // canonical path starts with /data/c/projects and would never match the unresolved root. When
    // the root cannot be resolved, the joined form is compared instead.
    std::filesystem::path resolved = std::filesystem::canonical(*root, error);
    if (!error) root = std::move(resolved);
  }
  if (!root || !is_transcript_under(canonical, *root)) {
    return AppError::invalid_input(fmt::format(fmt::runtime(must_be_under), canonical.string()));
  }
  return canonical;
}

Result<std::filesystem::path> validate_agent_transcript_path(std::string_view path, const HomeLookup& home) {
  if (path.empty()) return AppError::other("empty transcript path");
  const std::filesystem::path expanded = expand_tilde(path, home);
  const std::optional<std::filesystem::path> root = agent_projects_root(home);
  // Purely textual and done first, so a path that is plainly elsewhere is refused before the file
  // system is asked about it.
  if (!root || !is_transcript_under(expanded, *root) || expanded.native().find('\0') != std::string::npos) {
    return AppError::other(fmt::format(fmt::runtime(must_be_under), expanded.string()));
  }
  std::error_code error;
  const std::filesystem::file_status existing = std::filesystem::status(expanded, error);
  // A status that fails for another reason, such as a directory that may not be searched, is
  // treated like an absent file.
  if (error || !std::filesystem::exists(existing))
    return expanded;  // not written yet: the reader checks it again when it opens it

  // Can still fail after the status succeeded, for instance when the file is removed in between.
  const std::filesystem::path canonical = std::filesystem::canonical(expanded, error);
  if (error) {
    return AppError::other(
        fmt::format("transcript path rejected (canonicalize failed): {} ({})", expanded.string(), error.message()));
  }
  // Catches what the textual check cannot: projects/a.jsonl may be a link to /tmp/b.jsonl, or the
  // path may climb out through "..". The extension is tested again too, now on the link's target.
  if (!is_transcript_under(canonical, *root)) {
    return AppError::other(fmt::format(
        "transcript path rejected after symlink resolution (canonical path is outside ~/.claude/projects/): {}",
        canonical.string()));
  }
  const std::uintmax_t size = std::filesystem::file_size(expanded, error);
  if (error) {
    output::debug_log("TRANSCRIPT_VALIDATION", "failed to stat transcript file: {} ({})", expanded.string(),
                      error.message());
    // An unknown size is not a reason to refuse: the failure is only logged and the path accepted.
    return expanded;
  }
  // The limit itself is allowed: 52428800 bytes pass, 52428801 are refused.
  if (size > agent_transcript_size_limit) {
    output::debug_log("TRANSCRIPT_VALIDATION", "transcript file too large: {} bytes (max {} bytes): {}", size,
                      agent_transcript_size_limit, expanded.string());
    return AppError::other(fmt::format("transcript file too large ({} bytes, max {} bytes): {}", size,
                                       agent_transcript_size_limit, expanded.string()));
  }
  // The path as given, with its tilde expanded, and not the canonical one that was just checked.
  return expanded;
}

namespace {

// Compares canonical forms, so a directory and a link to it count as the same. Both must exist; if
// either cannot be resolved the answer is false.
bool same_directory(std::string_view recorded, const std::filesystem::path& expected) {
  if (recorded.empty() || recorded.find('\0') != std::string_view::npos) return false;
  std::error_code error;
  const std::filesystem::path left = std::filesystem::canonical(std::filesystem::path(recorded), error);
  if (error) return false;
  const std::filesystem::path right = std::filesystem::canonical(expected, error);
  return !error && left == right;
}

// Shared by both public lookups; a null `cwd` skips the directory comparison. The kinds steer the
// caller: not_found for anything that may change by the next try, unavailable only when there is
// no sink or the sink declines.
LiveSessionLookup look_up_live_session(std::uint32_t pid, const MainTranscriptSink& sink, const HomeLookup& home,
                                       const std::filesystem::path* cwd) {
  using Kind = LiveSessionLookup::Kind;
  if (!sink) return {Kind::unavailable};
  std::optional<std::filesystem::path> directory = home();
  if (!directory) return {Kind::not_found};

  const std::filesystem::path record_path = *directory / ".claude" / "sessions" / fmt::format("{}.json", pid);
  text::FileReadRules rules;
  rules.max_bytes = session_record_limit;
  const text::FileRead record_text = text::read_regular_file(record_path, rules);
  if (!record_text.content) return {Kind::not_found};
  json::ReadResult<types::api::SessionFile> record = json::read_bytes<types::api::SessionFile>(*record_text.content);
  if (!record) return {Kind::not_found};
  // A record whose pid matches but whose session runs in another directory is treated as no record
  // at all.
  if (cwd && !same_directory(record->cwd, *cwd)) return {Kind::not_found};

  directory = home();
  if (!directory) return {Kind::not_found};
  const std::filesystem::path transcript =
      types::api::session_transcript_path(types::api::agent_projects_dir(*directory), *record);
  // The lambda hands the check the same home the transcript path was built from, so both sides of
  // the comparison agree even if the home lookup would now answer differently.
  Result<std::filesystem::path> checked =
      validate_transcript_path(text::decode_utf8_lossy(transcript.native()), [&] { return directory; });
  // This includes a transcript the agent has not created yet, because the strict check needs an
  // existing file; a later lookup can succeed.
  if (!checked) return {Kind::not_found};
  // The hand-over happens here, before the caller learns of the result, so `found` means the sink
  // has already accepted the path.
  if (!sink(checked.value())) return {Kind::unavailable};
  return {Kind::found, types::api::session_file_state_text(*record), checked.value()};
}

}  // namespace

LiveSessionLookup find_live_session(std::uint32_t pid, const MainTranscriptSink& sink, const HomeLookup& home) {
  return look_up_live_session(pid, sink, home, nullptr);
}

// As find_live_session, but the record must also name `cwd` as its directory. The pointer is used
// only during the call.
LiveSessionLookup find_live_session_in(const std::filesystem::path& cwd, std::uint32_t pid,
                                       const MainTranscriptSink& sink, const HomeLookup& home) {
  return look_up_live_session(pid, sink, home, &cwd);
}

}  // namespace vantrel::session
