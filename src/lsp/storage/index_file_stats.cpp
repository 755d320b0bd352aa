/*
 * Opens an index file read-only, reads two table sizes and folds each way of failing into the
 * result variant. The steps depend on each other: the store is opened, then its tables, then a
 * read transaction, and the first failure ends the look.
 */
#include "lsp/storage/index_file_stats.hpp"

#include "lsp/storage/lmdb_store.hpp"

namespace vantrel::lsp {

namespace {

// The entries of one table; 0 when the file has no such table.
std::variant<std::uint64_t, std::string> table_len(storage::LmdbStore& store, storage::Transaction& txn,
                                                   storage::Table table) {
  std::optional<MDB_dbi> dbi = store.table(table);
  if (!dbi) return std::uint64_t{0};
  std::size_t count = 0;
  int status = txn.entry_count(*dbi, count);
  if (status != MDB_SUCCESS) return storage::lmdb_error_text(status);
  return static_cast<std::uint64_t>(count);
}

}  // namespace

IndexFileStats index_file_stats(const std::filesystem::path& path) {
  auto opened = storage::LmdbStore::open(path, storage::Access::ReadOnly);
  if (auto* failure = std::get_if<storage::StoreOpenError>(&opened)) {
    // A lock is reported as its own alternative, so callers can tell a file in use from one that
    // cannot be read.
    if (failure->locked) return IndexFileLocked{};
    return failure->message;
  }
  auto store = std::get<std::shared_ptr<storage::LmdbStore>>(std::move(opened));
  if (auto failure = store->open_tables()) return failure->text;

  auto begun = store->begin_read();
  if (auto* status = std::get_if<int>(&begun)) return storage::lmdb_error_text(*status);
  // Both counts come from this one transaction and so describe the same snapshot, even if a commit
  // falls between them.
  auto& txn = std::get<storage::Transaction>(begun);
  IndexFileCounts counts;
  auto files = table_len(*store, txn, storage::Table::Files);
  if (auto* error = std::get_if<std::string>(&files)) return *error;
  auto by_name = table_len(*store, txn, storage::Table::SymbolsByName);
  if (auto* error = std::get_if<std::string>(&by_name)) return *error;
  counts.files = std::get<std::uint64_t>(files);
  counts.symbols_by_name = std::get<std::uint64_t>(by_name);
  return counts;
}

}  // namespace vantrel::lsp
