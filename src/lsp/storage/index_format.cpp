/*
 * Decides on opening whether the records in an index file can be kept. A matching mark ends the
 * work without a write; otherwise a file with entries is emptied first, and then the current mark
 * is written in a transaction of its own. The helpers' read transactions end when they return, so
 * none is open during the emptying or the write.
 */
#include "lsp/storage/index_format.hpp"

#include "lsp/storage/database_error.hpp"
#include "output/debug_log.hpp"

namespace vantrel::lsp::storage {

namespace {

// The mark, "" when there is none.
Result<std::string> read_mark(LmdbStore& store, MDB_dbi format) {
  auto begun = store.begin_read();
  if (auto* status = std::get_if<int>(&begun)) {
    return database_error("Failed to begin read", lmdb_error_text(*status));
  }
  Transaction& txn = std::get<Transaction>(begun);
  std::string_view mark;
  int status = txn.get(format, format_key, mark);
  if (status == MDB_NOTFOUND) return std::string();
  if (status != MDB_SUCCESS) return database_error("Failed to read the index format", lmdb_error_text(status));
  // Copied because the view points into the store's memory, which is valid only while the
  // transaction lasts.
  return std::string(mark);
}

// Whether any table holds an entry (a new file has empty tables and no mark).
bool holds_entries(LmdbStore& store) {
  auto begun = store.begin_read();
  if (std::holds_alternative<int>(begun)) return true;  // assume so: emptying is always safe
  Transaction& txn = std::get<Transaction>(begun);
  for (Table table : all_tables) {
    std::optional<MDB_dbi> dbi = store.table(table);
    std::size_t entries = 0;
    // A count that fails is treated like an entry, so a table that cannot be read also leads to
    // emptying.
    if (dbi && (txn.entry_count(*dbi, entries) != MDB_SUCCESS || entries > 0)) return true;
  }
  return false;
}

}  // namespace

Result<std::string> ensure_current_format(LmdbStore& store) {
  std::optional<MDB_dbi> format = store.table(Table::Format);
  if (!format) return database_error("Failed to open format table", missing_table_text);
  auto found = read_mark(store, *format);
  if (!found) return found.error();
  if (found.value() == current_format) return found;

  // With no mark and no entries the file is new and goes straight to marking. With entries but no
  // mark it is logged as format 1, emptied and marked "2", and the caller still gets "".
  if (holds_entries(store)) {
    output::debug_log("LSP_DB", "index format {} found, the index is rebuilt in format {}",
                      found.value().empty() ? std::string("1") : found.value(), current_format);
    if (auto failure = store.empty_file()) return database_error("Failed to empty the index file", *failure);
    // The handle is fetched again, as the one from before the emptying may no longer be valid.
    format = store.table(Table::Format);
    if (!format) return database_error("Failed to open format table", missing_table_text);
  }
  auto begun = store.begin_write();
  if (auto* status = std::get_if<int>(&begun)) {
    return database_error("Failed to begin transaction", lmdb_error_text(*status));
  }
  Transaction& txn = std::get<Transaction>(begun);
  int status = txn.put(*format, format_key, current_format);
  if (status == MDB_SUCCESS) status = txn.commit();
  if (status != MDB_SUCCESS) return database_error("Failed to mark the index format", lmdb_error_text(status));
  return found;
}

}  // namespace vantrel::lsp::storage
