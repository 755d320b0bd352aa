#include "lsp/storage/index_format.hpp"

#include "lsp/storage/database_error.hpp"
#include "output/debug_log.hpp"

namespace vantrel::lsp::storage {

Result<std::string> ensure_current_format(LmdbStore& store) {
  std::optional<MDB_dbi> format = store.table(Table::Format);
  if (!format) return database_error("Failed to open format table", missing_table_text);
  auto begun = store.begin_write();
  if (auto* status = std::get_if<int>(&begun)) {
    return database_error("Failed to begin transaction", lmdb_error_text(*status));
  }
  Transaction& txn = std::get<Transaction>(begun);
  std::string_view mark;
  int status = txn.get(*format, format_key, mark);
  if (status != MDB_SUCCESS && status != MDB_NOTFOUND) {
    return database_error("Failed to read the index format", lmdb_error_text(status));
  }
  std::string found(status == MDB_SUCCESS ? mark : std::string_view());
  if (found == current_format) return found;  // the transaction is abandoned: nothing changed

  // Every table, the format's own included, starts empty.
  std::size_t emptied = 0;
  for (Table table : all_tables) {
    std::optional<MDB_dbi> dbi = store.table(table);
    if (!dbi) continue;
    std::size_t entries = 0;
    if (txn.entry_count(*dbi, entries) == MDB_SUCCESS) emptied += entries;
    if (entries == 0) continue;
    if (int cleared = txn.clear(*dbi); cleared != MDB_SUCCESS) {
      return database_error("Failed to empty an index of another format", lmdb_error_text(cleared));
    }
  }
  if (emptied > 0) {
    output::debug_log("LSP_DB", "index format {} found, the index is rebuilt in format {}",
                      found.empty() ? std::string("1") : found, current_format);
  }
  status = txn.put(*format, format_key, current_format);
  if (status == MDB_SUCCESS) status = txn.commit();
  if (status != MDB_SUCCESS) return database_error("Failed to mark the index format", lmdb_error_text(status));
  return found;
}

}  // namespace vantrel::lsp::storage
