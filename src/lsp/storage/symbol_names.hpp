#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lsp/records/records.hpp"

namespace vantrel::lsp::storage {

// The lower-cased names of every file's symbols, kept in memory so that a substring search
// over the whole index (Database::all_symbols) reads a few megabytes of names instead of
// decoding every stored symbol. Filled by the first search from one read of the whole
// `symbols_by_file` table, then kept in step by every store and removal made through the
// same open index, which is all there are: the file lock keeps other processes out.
//
// Thread-safe. A fill made from a snapshot that a write has overtaken meanwhile is thrown
// away (the next search fills again), so the mirror never misses a committed write.
class SymbolNames {
 public:
  // The lower-cased names of one file's symbols, in stored order, laid end to end so that a
  // search runs over one block of memory per file: name i is `joined` from `starts[i]` up to
  // the next start (or the end).
  struct Names {
    std::string joined;
    std::vector<std::uint32_t> starts;
  };
  using FileNames = std::map<std::string, Names, std::less<>>;

  // A count of the writes so far; taken before the read whose result `fill` receives.
  std::uint64_t generation() const;
  bool filled() const;
  // Takes the names read from a snapshot begun after `generation()` returned `seen`; ignored
  // when a write has happened since.
  void fill(FileNames names, std::uint64_t seen);

  // After a committed write: the file's names are now these, or the file is gone.
  void stored(std::string_view path, std::span<const Symbol> symbols);
  void removed(std::string_view path);
  // After a commit that stored several files: all of them change at once, so that a search
  // never sees some files of one commit without the others.
  struct StoredFile {
    std::string_view path;
    std::span<const Symbol> symbols;
  };
  void stored_all(std::span<const StoredFile> files);

  // The positions in their files' symbol lists of the first `limit` names containing the
  // lower-cased `query`, file by file in path order; none when not filled.
  struct FileMatches {
    std::string path;
    std::vector<std::size_t> indexes;
  };
  std::optional<std::vector<FileMatches>> find(std::string_view lowered_query, std::size_t limit) const;

  static Names lowered_names(std::span<const Symbol> symbols);

 private:
  mutable std::shared_mutex mutex_;
  std::uint64_t generation_ = 0;
  bool filled_ = false;
  FileNames files_;
};

}  // namespace vantrel::lsp::storage
