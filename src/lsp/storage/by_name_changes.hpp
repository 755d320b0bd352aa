#pragma once

// The changes one write transaction makes to the by-name table. Internal to the storage folder.
//
// Each touched list is read once, changed in memory file by file in call order, and written
// once when the transaction is about to commit. The result is the same as reading and writing
// the list for every file, but a name shared by many files ("new:method", "fmt:method") costs
// one read and one write per transaction instead of one per file, which keeps a batched store
// linear in its input.
//
// The lists stay encoded: a list's elements are byte ranges of a copy of the stored value and
// of the encodings of the locations added, so that the lists of common names, which a batch
// reads and writes whole and which grow with the index, are never built as records (a
// transaction held them decoded, about 1.5 times their stored size, on top of the new copy of
// their pages).

#include <deque>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errors/result.hpp"
#include "lsp/records/record_codec.hpp"
#include "lsp/records/records.hpp"
#include "lsp/storage/lmdb_store.hpp"

namespace vantrel::lsp::storage {

class ByNameChanges {
 public:
  ByNameChanges(Transaction& txn, MDB_dbi by_name) : txn_(txn), by_name_(by_name) {}

  // Takes the file's locations out of the key's list. A list that is missing or cannot be
  // read is left alone.
  void strip(const std::string& key, std::string_view path);

  // Replaces the file's locations in the key's list by `locations`, appended at its end. A
  // list that cannot be read counts as empty.
  void replace(const std::string& key, std::string_view path, std::span<const SymbolLocation* const> locations);

  // Writes every changed list, deleting those left empty. Only failing to write a list that
  // received locations is an error; failures of pure removals are ignored.
  Result<void> write();

 private:
  struct PendingList {
    bool stored = false;    // the key has an entry in the table
    bool readable = false;  // … that decoded
    bool changed = false;
    bool received = false;          // locations were added
    std::string stored_bytes;       // the value read, which `locations` may point into
    std::deque<std::string> added;  // the encodings of the locations added, likewise
    std::vector<EncodedLocation> locations;
  };

  PendingList& load(const std::string& key);

  Transaction& txn_;
  MDB_dbi by_name_;
  std::map<std::string, PendingList> lists_;  // sorted, so that writes go in key order
};

}  // namespace vantrel::lsp::storage
