#pragma once
// Where the agent keeps a session's transcript: ~/.claude/projects/<project dir>/<session>.jsonl,
// the project directory named from the session's working directory. Every caller that looks
// for a transcript (live-session lookup, hook handling, imports) goes through these helpers, so
// the name is formed in one place.

#include <filesystem>
#include <string>
#include <string_view>

#include "types/api/session_file.hpp"

namespace vantrel::types::api {

// The agent cuts longer project directory names to this many characters, then adds "-" and a
// short hash of the working directory.
inline constexpr std::size_t agent_project_dir_name_limit = 200;

// The project directory name the agent derives from a working directory: each code point other
// than an ASCII letter or digit becomes one "-" (so "/home/u/my_app.v2" gives
// "-home-u-my-app-v2"); a name longer than 200 characters is cut to 200 and followed by "-" and
// the base-36 text of the agent's 32-bit string hash of `cwd`. Bytes that are not UTF-8 count as
// one character each.
std::string agent_project_dir_name(std::string_view cwd);

// ~/.claude/projects under `home`.
std::filesystem::path agent_projects_dir(const std::filesystem::path& home);

// The project directory of `cwd` under `projects_dir`. A long name whose directory does not
// exist under the computed name is looked up by what is certain of it: an existing directory
// whose name is the first 200 characters and "-" (the first such name in byte order when several
// exist). Without any, the computed path is returned whether it exists or not.
std::filesystem::path find_agent_project_dir(const std::filesystem::path& projects_dir, std::string_view cwd);

// "<project dir>/<sessionId>.jsonl" for a live session file. The session id is used as the
// agent wrote it; callers check the result before they read it.
std::filesystem::path session_transcript_path(const std::filesystem::path& projects_dir, const SessionFile& session);

}  // namespace vantrel::types::api
