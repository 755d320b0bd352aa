// The read operations of the index, each in a read transaction of its own.

#include <algorithm>

#include "lsp/records/record_codec.hpp"
#include "lsp/storage/database.hpp"
#include "lsp/storage/database_error.hpp"
#include "lsp/storage/file_numbers.hpp"
#include "lsp/storage/lmdb_store.hpp"
#include "lsp/storage/symbol_names.hpp"
#include "text/case.hpp"

namespace vantrel::lsp {

namespace {

using storage::database_error;
using storage::lmdb_error_text;
using storage::Table;
using storage::Transaction;

Result<Transaction> begin_read(storage::LmdbStore& store) {
  auto begun = store.begin_read();
  // The store answers with either an LMDB status or a transaction; the status becomes an AppError
  // here so that the callers have one kind of failure to pass on.
  if (auto* status = std::get_if<int>(&begun)) {
    return database_error("Failed to begin read", lmdb_error_text(*status));
  }
  return std::get<Transaction>(std::move(begun));
}

// The location lists of keys that are present and decode; the others give nothing. A location
// whose file number names no path is left out.
void append_locations(Transaction& txn, MDB_dbi table, storage::FilePaths& paths, const std::string& key,
                      std::vector<SymbolLocation>& out) {
  std::string_view value;
  // Every status but success counts as an absent list, so a failed read under one key does not
  // spoil the results of the others.
  if (txn.get(table, key, value) != MDB_SUCCESS) return;
  auto locations = decode_symbol_locations(value);
  if (!locations.ok()) return;
  out.reserve(out.size() + locations.value().size());
  for (const NumberedLocation& l : locations.value()) {
    const std::string* path = paths.path(l.file);
    if (path == nullptr) continue;
    out.push_back({*path, l.start_line, l.start_column, l.end_line, l.end_column});
  }
}

// The decoded value under `key`; none when the table or the key is missing.
template <typename Decode>
auto read_record(storage::LmdbStore& store, Table table, std::string_view key, Decode decode,
                 std::string_view get_failure, std::string_view decode_failure)
    -> Result<std::optional<std::decay_t<decltype(decode(key).value())>>> {
  using Record = std::decay_t<decltype(decode(key).value())>;
  std::optional<MDB_dbi> dbi = store.table(table);
  // The transaction is begun before the table is checked, so a failure to begin is reported even
  // when the table is missing.
  auto txn = begin_read(store);
  if (!txn) return txn.error();
  if (!dbi) return std::optional<Record>();
  std::string_view value;
  int status = txn.value().get(*dbi, key, value);
  if (status == MDB_NOTFOUND) return std::optional<Record>();
  if (status != MDB_SUCCESS) return database_error(get_failure, lmdb_error_text(status));
  // `value` points into memory that LMDB guarantees only while the transaction lives, so the
  // record has to be decoded before `txn` goes out of scope.
  auto record = decode(value);
  if (!record.ok()) return database_error(decode_failure, record.error());
  return std::optional<Record>(std::move(record.value()));
}

// The failure of a walk over a table: `start_context` when it could not begin.
std::optional<AppError> walk_failure(const Transaction::WalkResult& walk, std::string_view start_context) {
  // A walk can fail in two places: before its first entry, where the caller's context fits, or at
  // a later entry. With neither set, the walk ended normally or was stopped by its callback.
  if (walk.start_failure != MDB_SUCCESS) {
    return database_error(start_context, lmdb_error_text(walk.start_failure));
  }
  if (walk.entry_failure != MDB_SUCCESS) {
    return database_error("Failed to read table entry", lmdb_error_text(walk.entry_failure));
  }
  return std::nullopt;
}

}  // namespace

Result<std::optional<FileMetadata>> Database::get_file_metadata(std::string_view path) const {
  return read_record(*store_, Table::Files, path, decode_file_metadata, "Failed to get metadata",
                     "Failed to deserialize metadata");
}

Result<std::vector<Symbol>> Database::file_symbols(std::string_view path) const {
  auto decode = [path](std::string_view bytes) { return decode_symbols(bytes, path); };
  auto symbols = read_record(*store_, Table::SymbolsByFile, path, decode, "Failed to get symbols",
                             "Failed to deserialize symbols");
  if (!symbols) return symbols.error();
  // A file without an entry becomes an empty list here, so callers cannot tell it from a file
  // stored with no symbols.
  return std::move(symbols.value()).value_or(std::vector<Symbol>());
}

Result<std::vector<SymbolLocation>> Database::find_symbols_by_name(std::string_view name,
                                                                   std::optional<std::string_view> kind) const {
  std::optional<MDB_dbi> by_name = store_->table(Table::SymbolsByName);
  auto txn = begin_read(*store_);
  if (!txn) return txn.error();
  std::vector<SymbolLocation> locations;
  if (!by_name) return locations;
  // Bound to the same transaction as the lists, so that file numbers are resolved in the snapshot
  // the locations came from. One object serves all kinds of the search.
  storage::FilePaths paths(txn.value(), *store_);
  if (kind) {
    // The kind goes into the key unchecked: "new" and "method" give "new:method", and a kind
    // nobody stored finds no entry and returns an empty list.
    append_locations(txn.value(), *by_name, paths, fmt::format("{}:{}", name, *kind), locations);
    return locations;
  }
  for (SymbolKind each : all_symbol_kinds) {
    if (each == SymbolKind::Unknown) continue;
    append_locations(txn.value(), *by_name, paths, symbol_name_key(name, each), locations);
  }
  return locations;
}

namespace {

// Every stored name, read in one snapshot, into the mirror. A failure leaves it unfilled.
void fill_symbol_names(storage::LmdbStore& store, storage::SymbolNames& names) {
  std::optional<MDB_dbi> by_file = store.table(Table::SymbolsByFile);
  // Taken before the snapshot begins. If it were taken afterwards, a write falling between the two
  // would be missing from the names read, yet already counted in the number passed to `fill`.
  std::uint64_t generation = names.generation();
  auto txn = begin_read(store);
  if (!txn) return;
  storage::SymbolNames::FileNames files;
  if (by_file) {
    auto walk = txn.value().walk(*by_file, [&](std::string_view key, std::string_view value) {
      auto symbols = decode_symbols(value, key);
      // A file that does not decode is left out and the walk goes on, so one bad record does not
      // keep the mirror from being filled.
      if (symbols.ok()) files.emplace(std::string(key), storage::SymbolNames::lowered_names(symbols.value()));
      return true;
    });
    // Names from a broken-off walk are thrown away, since a partly filled mirror would hide
    // symbols from later searches. A missing table, by contrast, fills the mirror with nothing.
    if (walk_failure(walk, "Failed to iterate table")) return;
  }
  names.fill(std::move(files), generation);
}

// The symbols the mirror found, read from their files' lists. A file changed since the
// mirror saw it is checked again by name, so nothing that no longer matches is returned.
Result<std::vector<Symbol>> symbols_at(storage::LmdbStore& store,
                                       const std::vector<storage::SymbolNames::FileMatches>& matches,
                                       const std::string& lowered_query) {
  std::optional<MDB_dbi> by_file = store.table(Table::SymbolsByFile);
  auto txn = begin_read(store);
  if (!txn) return txn.error();
  std::vector<Symbol> found;
  if (!by_file) return found;
  for (const auto& file : matches) {
    std::string_view value;
    // The mirror was searched before this snapshot began, so a file may have been removed since;
    // it is passed over without an error.
    if (txn.value().get(*by_file, file.path, value) != MDB_SUCCESS) continue;
    auto symbols = decode_symbols_at(value, file.path, file.indexes);
    if (!symbols.ok()) continue;
    for (Symbol& symbol : symbols.value()) {
      // The indexes may be out of date as well: if a file was stored again, position 3 can now
      // hold another symbol. The check can only drop symbols, so the result may be shorter than
      // the limit.
      if (text::to_lower(symbol.name).find(lowered_query) != std::string::npos) found.push_back(std::move(symbol));
    }
  }
  return found;
}

// The search without the mirror: every stored symbol decoded until enough match.
Result<std::vector<Symbol>> search_stored_symbols(storage::LmdbStore& store, const std::string& lowered_query,
                                                  std::size_t limit) {
  std::optional<MDB_dbi> by_file = store.table(Table::SymbolsByFile);
  auto txn = begin_read(store);
  if (!txn) return txn.error();
  std::vector<Symbol> found;
  if (!by_file) return found;
  auto walk = txn.value().walk(*by_file, [&](std::string_view path, std::string_view value) {
    auto symbols = decode_symbols(value, path);
    if (!symbols.ok()) return true;  // an unreadable file is skipped
    for (Symbol& symbol : symbols.value()) {
      if (text::to_lower(symbol.name).find(lowered_query) == std::string::npos) continue;
      found.push_back(std::move(symbol));
      // Returning false ends the walk, so the remaining files are not decoded. The check follows
      // the push, so `limit` must be at least 1; all_symbols answers a limit of 0 before it gets
      // here.
      if (found.size() >= limit) return false;
    }
    return true;
  });
  // A failed walk discards the matches found so far, so a caller does not take a partial result
  // for a full one.
  if (auto failure = walk_failure(walk, "Failed to iterate table")) return *failure;
  return found;
}

}  // namespace

Result<std::vector<Symbol>> Database::all_symbols(std::string_view query, std::size_t limit) const {
  if (limit == 0) return std::vector<Symbol>();
  std::string lowered_query = text::to_lower(query);
  // Filling may fail without a report. The search below then still gets its answer from the stored
  // symbols, and the next call tries to fill the mirror again.
  if (!names_->filled()) fill_symbol_names(*store_, *names_);
  // With matches from the mirror, only the files concerned are read; without an answer from it,
  // the walk over the whole table takes over.
  if (auto matches = names_->find(lowered_query, limit)) return symbols_at(*store_, *matches, lowered_query);
  return search_stored_symbols(*store_, lowered_query, limit);
}

namespace {

// The keys of a table, in byte order; empty when the table is missing.
Result<std::vector<std::string>> table_keys(storage::LmdbStore& store, Table table) {
  std::optional<MDB_dbi> dbi = store.table(table);
  auto txn = begin_read(store);
  if (!txn) return txn.error();
  std::vector<std::string> keys;
  if (!dbi) return keys;
  auto walk = txn.value().walk(*dbi, [&](std::string_view key, std::string_view) {
    // The key is copied because the view is only good while the transaction is open, and the list
    // is returned after it has ended.
    keys.emplace_back(key);
    return true;
  });
  if (auto failure = walk_failure(walk, "Failed to iterate files")) return *failure;
  return keys;
}

}  // namespace

Result<std::vector<std::string>> Database::list_files() const {
  return table_keys(*store_, Table::Files);
}

Result<std::vector<std::string>> Database::list_symbol_files() const {
  return table_keys(*store_, Table::SymbolsByFile);
}

void Database::release_mapped_pages() const {
  store_->release_mapped_pages();
}

}  // namespace vantrel::lsp
