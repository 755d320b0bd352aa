#pragma once

// The changes one write transaction makes to the by-name table. Internal to the storage folder.
//
// Each touched list is read once, changed in memory file by file in call order, and written
// once when the transaction is about to commit. The result is the same as reading and writing
// the list for every file, but a name shared by many files ("new:method", "fmt:method") costs
// one read and one write per transaction instead of one per file, which keeps a batched store
// linear in its input.
//
// The lists stay encoded: a list is the stored value and the encodings of the locations added, so that the lists of
// common names, which a batch reads and writes whole and which grow with the index, are never built as records (a
// transaction held them decoded, about 1.5 times their stored size, on top of the new copy of their pages). The stored
// value is read where it lies in the file's map, which stays as it is until the transaction ends, and the changed list
// is written straight into the transaction's copy of the pages: a batch holds no copy of its lists of its own (on a
// corpus twice as large, these copies were a third of what the peak memory grew by).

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

  // Takes the locations of the file (by its number, see file_numbers.hpp) out of the key's
  // list. A list that is missing or cannot be read is left alone.
  void strip(const std::string& key, std::uint64_t file);

  // Replaces the file's locations in the key's list by `locations`, appended at its end. A
  // list that cannot be read counts as empty.
  void replace(const std::string& key, std::uint64_t file, std::span<const SymbolLocation* const> locations);

  // Writes every changed list, deleting those left empty. Only failing to write a list that
  // received locations is an error; failures of pure removals are ignored.
  Result<void> write();

  // The bytes of the stored lists read so far; the transaction holds a new copy of each of
  // them once they are written.
  std::size_t read_bytes() const { return read_bytes_; }

 private:
  struct PendingList {
    bool stored = false;    // the key has an entry in the table
    bool readable = false;  // … that decoded
    bool changed = false;
    bool received = false;    // locations were added
    std::string stored_copy;  // the value read, when it does not lie in the map
    // The list is `kept` (the stored value, or none), then `locations`. The stored value stays
    // whole until a location of its own is taken out: then its elements move to `locations`.
    // In a first index no file is in the lists it is added to, and the lists of common names,
    // which grow with the index, are never split.
    std::string_view kept;
    std::deque<std::string> added;  // the encodings of the locations added
    std::vector<EncodedLocation> locations;
  };

  PendingList& load(const std::string& key);
  // Takes the locations of the file whose number encodes as `file` out of the list; whether
  // there were any.
  static bool erase_file(PendingList& list, std::string_view file);

  Transaction& txn_;
  MDB_dbi by_name_;
  std::map<std::string, PendingList> lists_;  // sorted, so that writes go in key order
  std::size_t read_bytes_ = 0;
};

}  // namespace vantrel::lsp::storage
