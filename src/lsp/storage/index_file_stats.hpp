#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

namespace vantrel::lsp {

struct IndexFileCounts {
  std::uint64_t files = 0;            // entries of the `files` table
  std::uint64_t symbols_by_name = 0;  // entries of the `symbols_by_name` table
};

// Another process holds the index file open.
struct IndexFileLocked {};

// What a look into an index file found: its table sizes, that it is locked, or the text of
// the failure.
using IndexFileStats = std::variant<IndexFileCounts, IndexFileLocked, std::string>;

// Counts the entries of an index file's `files` and `symbols_by_name` tables (a missing table
// counts 0) without changing the file: it is opened read-only under a shared lock, so a file
// that a session holds answers "locked". For health checks of the index.
IndexFileStats index_file_stats(const std::filesystem::path& path);

}  // namespace vantrel::lsp
