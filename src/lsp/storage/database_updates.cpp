// The write operations of the index: storing and removing files, keeping the by-name lists in
// step with each file's symbols.

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "lsp/records/record_codec.hpp"
#include "lsp/storage/by_name_changes.hpp"
#include "lsp/storage/database.hpp"
#include "lsp/storage/database_error.hpp"
#include "lsp/storage/file_numbers.hpp"
#include "lsp/storage/lmdb_store.hpp"
#include "lsp/storage/symbol_names.hpp"
#include "output/debug_log.hpp"

namespace vantrel::lsp {

namespace {

using storage::ByNameChanges;
using storage::database_error;
using storage::FileNumbering;
using storage::lmdb_error_text;
using storage::missing_table_text;
using storage::Table;
using storage::Transaction;

constexpr std::string_view database_updates_log = "LSP_DB";

// The new locations of one by-name key, in the order of the file's symbols.
struct KeyLocations {
  std::string key;
  std::vector<const SymbolLocation*> locations;
};

// The by-name keys of the symbols, each once, in order of first appearance, with all the
// locations that belong under it. Several symbols of one file may share a key (two
// `initialize` methods of two Ruby classes); all of their locations are kept.
std::vector<KeyLocations> group_by_key(std::span<const Symbol> symbols) {
  std::vector<KeyLocations> groups;
  std::unordered_map<std::string, std::size_t> index_of_key;
  for (const Symbol& symbol : symbols) {
    std::string key = symbol.name_key();
    auto [entry, inserted] = index_of_key.try_emplace(key, groups.size());
    if (inserted) groups.push_back({std::move(key), {}});
    groups[entry->second].locations.push_back(&symbol.location);
  }
  return groups;
}

std::unordered_set<std::string> distinct_keys(std::span<const Symbol> symbols) {
  std::unordered_set<std::string> keys;
  for (const Symbol& symbol : symbols) keys.insert(symbol.name_key());
  return keys;
}

// The symbols stored for the file; empty when there are none or they cannot be read.
std::vector<Symbol> stored_symbols_or_empty(Transaction& txn, MDB_dbi by_file, std::string_view path) {
  std::string_view value;
  if (txn.get(by_file, path, value) != MDB_SUCCESS) return {};
  auto symbols = decode_symbols(value, path);
  if (!symbols.ok()) return {};
  return std::move(symbols.value());
}

// A file's records, encoded before the transaction begins.
struct EncodedFile {
  const FileSymbols* file;
  std::string symbols;
  std::optional<std::string> metadata;
};

EncodedFile encode_file(const FileSymbols& file) {
  EncodedFile encoded{&file, encode_symbols(file.symbols, file.path), std::nullopt};
  if (file.metadata) encoded.metadata = encode_file_metadata(*file.metadata);
  return encoded;
}

struct Tables {
  std::optional<MDB_dbi> files;
  std::optional<MDB_dbi> by_file;
  std::optional<MDB_dbi> by_name;
};

Tables tables_of(const storage::LmdbStore& store) {
  return {store.table(Table::Files), store.table(Table::SymbolsByFile), store.table(Table::SymbolsByName)};
}

// The stored metadata of the file, marked as holding an editor's symbols; none when there is
// no entry (a file never scanned needs no mark: the scan reads it anyway) or it is marked already.
std::optional<std::string> marked_metadata(Transaction& txn, MDB_dbi files, std::string_view path) {
  std::string_view value;
  if (txn.get(files, path, value) != MDB_SUCCESS) return std::nullopt;
  auto metadata = decode_file_metadata(value);
  // Undecodable metadata cannot match any content hash either.
  if (!metadata.ok() || metadata.value().hash == FileMetadata::unsaved_text_hash) return std::nullopt;
  metadata.value().hash = FileMetadata::unsaved_text_hash;
  return encode_file_metadata(metadata.value());
}

Result<void> store_metadata(Transaction& txn, const Tables& tables, const EncodedFile& encoded) {
  std::optional<std::string> metadata = encoded.metadata;
  if (!metadata && encoded.file->source == SymbolSource::EditorText && tables.files) {
    metadata = marked_metadata(txn, *tables.files, encoded.file->path);
  }
  if (!metadata) return Result<void>::success();
  if (!tables.files) return database_error("Failed to open files table", missing_table_text);
  int status = txn.put(*tables.files, encoded.file->path, *metadata);
  if (status != MDB_SUCCESS) return database_error("Failed to insert metadata", lmdb_error_text(status));
  return Result<void>::success();
}

// The new symbol list replaces the old one; the old list is returned.
Result<std::vector<Symbol>> replace_symbol_list(Transaction& txn, const Tables& tables, const EncodedFile& encoded) {
  if (!tables.by_file) return database_error("Failed to open symbols_by_file table", missing_table_text);
  std::vector<Symbol> old_symbols = stored_symbols_or_empty(txn, *tables.by_file, encoded.file->path);
  int status = txn.put(*tables.by_file, encoded.file->path, encoded.symbols);
  if (status != MDB_SUCCESS) return database_error("Failed to insert symbols", lmdb_error_text(status));
  return old_symbols;
}

// The file leaves the lists of the keys it no longer has; its locations under each of its
// current keys are replaced, once per key.
void change_by_name(ByNameChanges& by_name, std::size_t max_key_size, const FileSymbols& file, std::uint64_t number,
                    std::span<const Symbol> old_symbols) {
  std::vector<KeyLocations> new_keys = group_by_key(file.symbols);
  std::unordered_set<std::string> new_key_set;
  for (const KeyLocations& group : new_keys) new_key_set.insert(group.key);

  for (const std::string& key : distinct_keys(old_symbols)) {
    if (!new_key_set.contains(key)) by_name.strip(key, number);
  }
  for (const KeyLocations& group : new_keys) {
    // The store cannot hold such a key; the symbol stays in the file's list but cannot be
    // found by name.
    if (group.key.size() > max_key_size) {
      output::debug_log(database_updates_log, "skipping by-name entry of {} bytes for {}", group.key.size(), file.path);
      continue;
    }
    by_name.replace(group.key, number, group.locations);
  }
}

Result<void> store_one(Transaction& txn, const Tables& tables, FileNumbering& numbering, ByNameChanges& by_name,
                       std::size_t max_key_size, const EncodedFile& encoded) {
  Result<void> metadata = store_metadata(txn, tables, encoded);
  if (!metadata) return metadata;
  auto old_symbols = replace_symbol_list(txn, tables, encoded);
  if (!old_symbols) return old_symbols.error();
  auto number = numbering.number(encoded.file->path);
  if (!number) return number.error();
  change_by_name(by_name, max_key_size, *encoded.file, number.value(), old_symbols.value());
  return Result<void>::success();
}

Result<Transaction> begin_write(storage::LmdbStore& store) {
  auto begun = store.begin_write();
  if (auto* status = std::get_if<int>(&begun)) {
    return database_error("Failed to begin transaction", lmdb_error_text(*status));
  }
  return std::get<Transaction>(std::move(begun));
}

Result<void> commit(Transaction& txn) {
  int status = txn.commit();
  if (status != MDB_SUCCESS) return database_error("Failed to commit", lmdb_error_text(status));
  return Result<void>::success();
}

// The file's stored symbols, read inside the write transaction that removes it, so that no
// store of the same file can slip in between and leave its by-name locations behind.
Result<std::vector<Symbol>> symbols_to_remove(Transaction& txn, const Tables& tables, std::string_view path) {
  if (!tables.by_file) return std::vector<Symbol>();
  std::string_view value;
  int status = txn.get(*tables.by_file, path, value);
  if (status == MDB_NOTFOUND) return std::vector<Symbol>();
  if (status != MDB_SUCCESS) return database_error("Failed to get symbols", lmdb_error_text(status));
  auto decoded = decode_symbols(value, path);
  if (!decoded.ok()) return database_error("Failed to deserialize symbols", decoded.error());
  return std::move(decoded.value());
}

// A write transaction holds a new copy of every page it changes until it commits, and the
// by-name lists of common names, which it reads and writes whole, grow with the index: on a
// corpus twice as large a batch of files came to hold 10 MB of them. A transaction that has
// read this many bytes of lists commits after the file at hand; the next one goes on with the
// rest.
constexpr std::size_t largest_transaction_lists = std::size_t{4} << 20;

// Stores files from the front of `encoded` in one transaction, at least one, until the lists
// it has read pass `largest_transaction_lists`. The number of files stored. Every failure
// returns before the commit: the transaction is abandoned and nothing of it stays.
Result<std::size_t> store_some(storage::LmdbStore& store, std::span<const EncodedFile> encoded) {
  auto txn = begin_write(store);
  if (!txn) return txn.error();
  Tables tables = tables_of(store);
  if (!tables.by_name) return database_error("Failed to open symbols_by_name table", missing_table_text);
  FileNumbering numbering(txn.value(), store);
  ByNameChanges by_name(txn.value(), *tables.by_name);
  std::size_t max_key_size = store.max_key_size();
  std::size_t count = 0;
  while (count < encoded.size() && (count == 0 || by_name.read_bytes() <= largest_transaction_lists)) {
    Result<void> stored = store_one(txn.value(), tables, numbering, by_name, max_key_size, encoded[count]);
    if (!stored) return stored.error();
    ++count;
  }
  Result<void> written = by_name.write();
  if (written) written = numbering.write();
  if (!written) return written.error();
  Result<void> committed = commit(txn.value());
  if (!committed) return committed.error();
  return count;
}

}  // namespace

Result<void> Database::store_file_symbols(std::string_view path, const std::optional<FileMetadata>& metadata,
                                          std::span<const Symbol> symbols) {
  FileSymbols file{std::string(path), metadata, {symbols.begin(), symbols.end()}};
  return store_files(std::span<const FileSymbols>(&file, 1));
}

Result<void> Database::store_editor_symbols(std::string_view path, std::span<const Symbol> symbols) {
  FileSymbols file{std::string(path), std::nullopt, {symbols.begin(), symbols.end()}, SymbolSource::EditorText};
  return store_files(std::span<const FileSymbols>(&file, 1));
}

Result<void> Database::store_files(std::span<const FileSymbols> files) {
  std::vector<EncodedFile> encoded;
  encoded.reserve(files.size());
  for (const FileSymbols& file : files) {
    output::debug_log(database_updates_log, "storing {} symbols for {}", file.symbols.size(), file.path);
    encoded.push_back(encode_file(file));
  }
  for (std::span<const EncodedFile> rest = encoded; !rest.empty();) {
    auto stored = store_some(*store_, rest);
    if (!stored) return stored.error();
    std::vector<storage::SymbolNames::StoredFile> changed;
    changed.reserve(stored.value());
    for (const EncodedFile& file : rest.first(stored.value())) changed.push_back({file.file->path, file.file->symbols});
    names_->stored_all(changed);
    rest = rest.subspan(stored.value());
  }
  return Result<void>::success();
}

Result<void> Database::remove_file(std::string_view path) {
  output::debug_log(database_updates_log, "removing file {}", path);
  auto txn = begin_write(*store_);
  if (!txn) return txn.error();
  Tables tables = tables_of(*store_);
  auto symbols = symbols_to_remove(txn.value(), tables, path);
  if (!symbols) return symbols.error();

  // Failures to delete or to rewrite a list are ignored here.
  FileNumbering numbering(txn.value(), *store_);
  std::optional<std::uint64_t> number = numbering.find(path);
  if (tables.files) txn.value().del(*tables.files, path);
  if (tables.by_file) txn.value().del(*tables.by_file, path);
  numbering.forget(path);
  if (tables.by_name && number) {
    ByNameChanges by_name(txn.value(), *tables.by_name);
    for (const std::string& key : distinct_keys(symbols.value())) by_name.strip(key, *number);
    // Like the deletes above, a failed rewrite does not stop the removal; it is logged.
    if (Result<void> written = by_name.write(); !written) {
      output::debug_log(database_updates_log, "name lists of {} not rewritten: {}", path, written.error().diagnostic());
    }
  }
  Result<void> committed = commit(txn.value());
  if (committed) names_->removed(path);
  return committed;
}

}  // namespace vantrel::lsp
