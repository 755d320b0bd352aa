#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "errors/result.hpp"
#include "lsp/languages/symbol_extractor.hpp"
#include "lsp/storage/database.hpp"

namespace vantrel::lsp {

enum class IndexMode {
  SkipUnchanged,  // leave the file alone when its content hash is the stored one
  Always,         // parse and store whatever the stored hash says
};

// The path the index keeps for `file`: relative to `root`, "/"-separated, bytes that are not
// UTF-8 replaced by U+FFFD; `file` itself as text when it does not lie under `root`.
std::string stored_path(const std::filesystem::path& root, const std::filesystem::path& file);

// A file read for indexing: its stored path, its bytes and their hash.
struct FileContent {
  std::string path;
  std::string bytes;
  std::string hash;
};

// Reads `file` (a full path under `root`) and hashes it; none when the stored hash is the same
// under SkipUnchanged. Fails with "Failed to read file: {}" or the index's own read error.
// Logs under "INDEX".
Result<std::optional<FileContent>> read_changed_file(const Database& database, const std::filesystem::path& root,
                                                     const std::filesystem::path& file, IndexMode mode);

// The records to store for a file read by read_changed_file: its symbols and its metadata.
FileSymbols extract_file(SymbolExtractor& extractor, const std::filesystem::path& file, FileContent content);

// read_changed_file and extract_file, then stores the records. The number of symbols stored, 0 for an
// unchanged file.
Result<std::size_t> index_file(Database& database, SymbolExtractor& extractor, const std::filesystem::path& root,
                               const std::filesystem::path& file, IndexMode mode = IndexMode::SkipUnchanged);

}  // namespace vantrel::lsp
