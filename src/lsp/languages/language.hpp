#pragma once

#include <filesystem>
#include <string_view>

namespace vantrel::lsp {

// The language of a source file, as the index knows it.
enum class Language { Rust, TypeScript, JavaScript, Ruby, Unknown };

// "rust", "typescript", "javascript", "ruby" or "unknown": the name in log lines and in the
// `language` of a file's metadata.
std::string_view language_name(Language language);

// The language of a path, from its file name: a few well-known Ruby file names, otherwise the
// extension (case-insensitive). TSX and JSX files are TypeScript and JavaScript here; which
// grammar parses them is the extractor's choice.
Language detect_language(const std::filesystem::path& path);

}  // namespace vantrel::lsp
