/*
 * Collects the edits of one write transaction to the by-name lists and applies them together in
 * `write`. `strip` and `replace` both get their list from `load`, which reads a key from the table
 * on first use and afterwards returns the pending state, so later edits see earlier ones. The
 * edits mark a list as changed, and `write` passes over the rest.
 */
#include "lsp/storage/by_name_changes.hpp"

#include <algorithm>

#include "lsp/records/record_codec.hpp"
#include "lsp/storage/database_error.hpp"

namespace vantrel::lsp::storage {

bool ByNameChanges::erase_file(PendingList& list, std::string_view file) {
  if (!list.kept.empty() && has_location_of(list.kept, file)) {
    auto split = split_symbol_locations(list.kept);  // accepted when it was read
    if (split.ok()) {
      // The stored locations go in front of those already added, which keeps the order of the
      // list: first `kept`, then `locations`.
      list.locations.insert(list.locations.begin(), split.value().begin(), split.value().end());
      list.kept = {};
    }
  }
  return std::erase_if(list.locations, [&](const EncodedLocation& l) { return l.file == file; }) > 0;
}

ByNameChanges::PendingList& ByNameChanges::load(const std::string& key) {
  auto [entry, inserted] = lists_.try_emplace(key);
  PendingList& list = entry->second;
  if (!inserted) return list;
  std::string_view value;
  list.stored = txn_.get(by_name_, key, value) == MDB_SUCCESS;
  if (!list.stored) return list;
  read_bytes_ += value.size();
  if (!txn_.in_map(value)) {
    // The bytes are copied into the map entry, which does not move when other keys are added, so
    // `kept` can go on pointing into the copy.
    list.stored_copy = value;
    value = list.stored_copy;
  }
  if (auto extent = symbol_locations_extent(value); extent.ok()) {
    list.readable = true;
    list.kept = extent.value();
  }
  return list;
}

void ByNameChanges::strip(const std::string& key, std::uint64_t file) {
  PendingList& list = load(key);
  if (!list.readable) return;
  if (erase_file(list, encode_file_number(file))) list.changed = true;
}

void ByNameChanges::replace(const std::string& key, std::uint64_t file,
                            std::span<const SymbolLocation* const> locations) {
  PendingList& list = load(key);
  if (!list.readable) {
    list.kept = {};
    list.locations.clear();
    list.readable = true;
  }
  // Taking the file out first keeps its locations from doubling when it is stored twice in one
  // transaction.
  erase_file(list, encode_file_number(file));
  for (const SymbolLocation* location : locations) {
    // A deque leaves its elements in place when it grows at the end, so the encodings added
    // earlier stay where they are.
    const std::string& encoded = list.added.emplace_back(encode_symbol_location(*location, file));
    list.locations.push_back({encoded_location_file(encoded), encoded});
  }
  list.changed = true;
  list.received = true;
}

Result<void> ByNameChanges::write() {
  for (auto& [key, list] : lists_) {
    if (!list.changed) continue;
    if (list.kept.empty() && list.locations.empty()) {
      // A list that was filled and emptied again within this transaction has no entry to delete.
      if (list.stored) txn_.del(by_name_, key);
      continue;
    }
    int status = txn_.put_in_place(by_name_, key, joined_size(list.kept, list.locations), [&list = list](char* out) {
      join_symbol_locations_into(list.kept, list.locations, out);
    });
    if (status != MDB_SUCCESS && list.received) {
      return database_error("Failed to insert symbol locations", lmdb_error_text(status));
    }
  }
  lists_.clear();
  return Result<void>::success();
}

}  // namespace vantrel::lsp::storage
