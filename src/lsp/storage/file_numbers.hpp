#pragma once

// The numbers the index gives file paths. Internal to the storage folder.
//
// A by-name list names the file of each location by a number instead of its path: the path
// is stored once in each direction (`file_numbers`: path -> number, `file_paths`: number ->
// path) rather than once per location. A path keeps its number while it has symbols stored
// and loses it when the file is removed; numbers are never given twice, so that a location
// left behind by an interrupted removal can never name another file.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "errors/result.hpp"
#include "lsp/storage/lmdb_store.hpp"

namespace vantrel::lsp::storage {

// The key of a number in `file_paths`: eight bytes, most significant first, so that the
// table's byte order is the numbers' order.
std::string file_path_key(std::uint64_t number);

// The numbers of one write transaction.
class FileNumbering {
 public:
  FileNumbering(Transaction& txn, const LmdbStore& store);

  // The path's number; none when it has none (or the stored one cannot be read).
  std::optional<std::uint64_t> find(std::string_view path);

  // The path's number, given one when it has none.
  Result<std::uint64_t> number(std::string_view path);

  // Takes the path's number away; failures are ignored, like those of the other deletes of a
  // removal.
  void forget(std::string_view path);

  // Writes the next free number when numbers were given.
  Result<void> write();

 private:
  Transaction& txn_;
  std::optional<MDB_dbi> numbers_;
  std::optional<MDB_dbi> paths_;
  std::optional<MDB_dbi> format_;
  std::optional<std::uint64_t> next_;  // read on first need
  bool gave_ = false;
};

// The paths of numbers, for a reader; each number is looked up once.
class FilePaths {
 public:
  FilePaths(Transaction& txn, const LmdbStore& store);

  // The path of the number; none when the number has none.
  const std::string* path(std::uint64_t number);

 private:
  Transaction& txn_;
  std::optional<MDB_dbi> paths_;
  std::unordered_map<std::uint64_t, std::optional<std::string>> found_;
};

}  // namespace vantrel::lsp::storage
