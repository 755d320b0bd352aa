#pragma once

// `.vantrel/.gitignore`: the repository's `.vantrel` directory holds this machine's debug logs,
// caches and language-server registry beside the link file `config.toml`, which a team may
// commit. Its own `.gitignore` keeps the former out of `git add -A`.

#include <filesystem>
#include <string_view>
#include <system_error>

namespace vantrel::output {

// Everything in the directory is ignored but this file and the link file.
inline constexpr std::string_view kLocalIgnoreRules =
    "# vantrel's machine-local files (debug logs, caches, the language-server leader registry)\n"
    "# stay out of git; the link file config.toml may be committed.\n"
    "*\n"
    "!.gitignore\n"
    "!config.toml\n";

// Creates `.gitignore` with kLocalIgnoreRules in `directory`, which the caller has checked is a
// real directory, unless a file of that name is there already (it is kept as it is; a link there
// is neither followed nor replaced). The system's error of a failed step; none otherwise.
std::error_code create_local_ignore(const std::filesystem::path& directory);

}  // namespace vantrel::output
