#include "lsp/storage/by_name_changes.hpp"

#include <algorithm>

#include "lsp/records/record_codec.hpp"
#include "lsp/storage/database_error.hpp"

namespace vantrel::lsp::storage {

namespace {

std::size_t erase_path(std::vector<EncodedLocation>& locations, std::string_view path) {
  return std::erase_if(locations, [&](const EncodedLocation& l) { return l.path == path; });
}

}  // namespace

ByNameChanges::PendingList& ByNameChanges::load(const std::string& key) {
  auto [entry, inserted] = lists_.try_emplace(key);
  PendingList& list = entry->second;
  if (!inserted) return list;
  std::string_view value;
  list.stored = txn_.get(by_name_, key, value) == MDB_SUCCESS;
  if (!list.stored) return list;
  list.stored_bytes = value;
  auto split = split_symbol_locations(list.stored_bytes);
  if (split.ok()) {
    list.readable = true;
    list.locations = std::move(split.value());
  }
  return list;
}

void ByNameChanges::strip(const std::string& key, std::string_view path) {
  PendingList& list = load(key);
  if (!list.readable) return;
  if (erase_path(list.locations, path) > 0) list.changed = true;
}

void ByNameChanges::replace(const std::string& key, std::string_view path,
                            std::span<const SymbolLocation* const> locations) {
  PendingList& list = load(key);
  if (!list.readable) {
    list.locations.clear();
    list.readable = true;
  }
  erase_path(list.locations, path);
  for (const SymbolLocation* location : locations) {
    const std::string& encoded = list.added.emplace_back(encode_symbol_location(*location));
    list.locations.push_back({encoded_location_path(encoded, *location), encoded});
  }
  list.changed = true;
  list.received = true;
}

Result<void> ByNameChanges::write() {
  for (auto& [key, list] : lists_) {
    if (!list.changed) continue;
    if (list.locations.empty()) {
      if (list.stored) txn_.del(by_name_, key);
      continue;
    }
    int status = txn_.put(by_name_, key, join_symbol_locations(list.locations));
    if (status != MDB_SUCCESS && list.received) {
      return database_error("Failed to insert symbol locations", lmdb_error_text(status));
    }
  }
  lists_.clear();
  return Result<void>::success();
}

}  // namespace vantrel::lsp::storage
