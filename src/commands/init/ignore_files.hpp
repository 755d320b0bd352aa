#pragma once

// What `init` adds to git's ignore rules: the line `.vantrel/` in a workspace's `.gitignore`, and
// `.vantrel/.gitignore`, which keeps a repository's machine-local vantrel files (debug logs,
// caches, the language-server leader registry) out of its commits while the link file
// `config.toml` stays committable.
//
// A `.gitignore` is the user's file: it is read as bytes (any encoding), never replaced, only
// appended to, and a link or a file that cannot be read is refused before anything is written.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace vantrel::commands::init {

// The bytes of `.gitignore` in `dir`; none when there is none. Throws AppError Other, naming the
// reason, when it is a symbolic link or not a regular file, or cannot be read.
std::optional<std::string> read_gitignore(const std::filesystem::path& dir);

// Makes `.gitignore` in `dir` ignore the cache directory: unless a line already says `.vantrel/`
// (white space around it aside), the line is appended in place (after a line feed when the last
// line has none), every other byte, the mode and the owner kept; a missing file is created with
// the line alone. Throws like read_gitignore before anything is written. A write that fails gives
// its error, with the file as it was.
std::error_code ignore_cache_directory(const std::filesystem::path& dir);

// Writes `.gitignore` with output::kLocalIgnoreRules in `vantrel_dir` (created when missing)
// unless one is there already. Nothing is written through a symbolic link. Why it failed, or none.
std::optional<std::string> write_local_ignore(const std::filesystem::path& vantrel_dir);

}  // namespace vantrel::commands::init
