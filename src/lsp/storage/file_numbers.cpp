/*
 * Gives paths their numbers inside the caller's write transaction and turns numbers back into
 * paths for readers. FileNumbering looks in the stored table first and hands out a new number from
 * an in-memory counter only on a miss. The counter reaches the `format` table only through
 * write(), so the caller must run that before committing, and both it and the table entries vanish
 * if the transaction is abandoned.
 */
#include "lsp/storage/file_numbers.hpp"

#include "lsp/records/record_codec.hpp"
#include "lsp/storage/database_error.hpp"
#include "lsp/storage/index_format.hpp"

namespace vantrel::lsp::storage {

namespace {

std::optional<std::uint64_t> decode_number(std::string_view bytes) {
  auto decoded = decode_file_number(bytes);
  if (!decoded.ok()) return std::nullopt;
  return decoded.value();
}

}  // namespace

std::string file_path_key(std::uint64_t number) {
  std::string key(8, '\0');
  // Fills from the last byte back, taking the low eight bits each time: 258 becomes six zero
  // bytes, then 1, then 2.
  for (int i = 7; i >= 0; --i) {
    key[static_cast<std::size_t>(i)] = static_cast<char>(number & 0xFF);
    number >>= 8;
  }
  return key;
}

FileNumbering::FileNumbering(Transaction& txn, const LmdbStore& store)
    : txn_(txn),
      numbers_(store.table(Table::FileNumbers)),
      paths_(store.table(Table::FilePaths)),
      format_(store.table(Table::Format)) {}

std::optional<std::uint64_t> FileNumbering::find(std::string_view path) {
  if (!numbers_) return std::nullopt;
  std::string_view value;
  if (txn_.get(*numbers_, path, value) != MDB_SUCCESS) return std::nullopt;
  return decode_number(value);
}

Result<std::uint64_t> FileNumbering::number(std::string_view path) {
  if (std::optional<std::uint64_t> found = find(path)) return *found;
  if (!numbers_ || !paths_ || !format_) return database_error("Failed to open file number tables", missing_table_text);
  // The counter is read once per object; later new paths count on from memory, since the stored
  // value stays behind until write().
  if (!next_) {
    std::string_view value;
    next_ = 0;
    if (txn_.get(*format_, next_file_number_key, value) == MDB_SUCCESS) next_ = decode_number(value).value_or(0);
  }
  std::uint64_t given = (*next_)++;
  gave_ = true;
  int status = txn_.put(*numbers_, path, encode_file_number(given));
  if (status == MDB_SUCCESS) status = txn_.put(*paths_, file_path_key(given), path);
  if (status != MDB_SUCCESS) return database_error("Failed to number the file", lmdb_error_text(status));
  return given;
}

void FileNumbering::forget(std::string_view path) {
  // The number has to be read before the first delete, because it is the key of the reverse entry.
  // A result also proves that `numbers_` is set.
  std::optional<std::uint64_t> number = find(path);
  if (!number) return;
  txn_.del(*numbers_, path);
  if (paths_) txn_.del(*paths_, file_path_key(*number));
}

Result<void> FileNumbering::write() {
  if (!gave_) return Result<void>::success();
  int status = txn_.put(*format_, next_file_number_key, encode_file_number(*next_));
  if (status != MDB_SUCCESS) return database_error("Failed to store the next file number", lmdb_error_text(status));
  return Result<void>::success();
}

FilePaths::FilePaths(Transaction& txn, const LmdbStore& store) : txn_(txn), paths_(store.table(Table::FilePaths)) {}

const std::string* FilePaths::path(std::uint64_t number) {
  auto [entry, inserted] = found_.try_emplace(number);
  // Misses are remembered too, as an empty optional. The returned pointer stays valid while this
  // object lives, since rehashing an unordered_map does not move its elements.
  if (inserted && paths_) {
    std::string_view value;
    if (txn_.get(*paths_, file_path_key(number), value) == MDB_SUCCESS) entry->second.emplace(value);
  }
  return entry->second ? &*entry->second : nullptr;
}

}  // namespace vantrel::lsp::storage
