#pragma once

// One index file opened with LMDB. Internal to the storage folder: it exposes LMDB types, so
// only the .cpp files here include it.
//
// The file is a single LMDB file (MDB_NOSUBDIR) guarded by an flock on the file itself: an
// exclusive lock for a writable store, a shared one for a read-only look. Because the flock
// already keeps every other process out, LMDB runs with MDB_NOLOCK and needs no lock file
// beside it. MDB_NOLOCK also switches off LMDB's own reader bookkeeping, so the store keeps
// its own (`TransactionGate`): one writer at a time, and a writer starts only when no reader
// still looks at a snapshot older than the last commit, whose pages it might reuse.

#include <lmdb.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vantrel::lsp::storage {

enum class Table { Files, SymbolsByName, SymbolsByFile, FileNumbers, FilePaths, Format };

inline constexpr Table all_tables[] = {Table::Files,       Table::SymbolsByName, Table::SymbolsByFile,
                                       Table::FileNumbers, Table::FilePaths,     Table::Format};

// "files", "symbols_by_name", "symbols_by_file", "file_numbers", "file_paths", "format": the
// names of the tables inside the file.
std::string_view table_name(Table table);

// The text of an LMDB status code.
std::string lmdb_error_text(int status);

enum class Access { ReadWrite, ReadOnly };

struct StoreOpenError {
  std::string message;
  bool locked = false;  // another holder has the file's lock
};

class TransactionGate;
class LmdbStore;

// A transaction. Aborted on destruction unless committed. Used on the thread that began it.
class Transaction {
 public:
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  // MDB_SUCCESS with `value` pointing into the map (valid until the transaction ends),
  // MDB_NOTFOUND when the key is absent, or another LMDB status.
  int get(MDB_dbi table, std::string_view key, std::string_view& value);
  int put(MDB_dbi table, std::string_view key, std::string_view value);
  // Stores a value of `size` bytes that `fill` writes in place, into the transaction's own
  // copy of the pages, without a buffer of its own first. Keys given in ascending order are
  // cheapest: each is put through one cursor, which finds the next key's page without a
  // search from the root while it lies on the page of the last.
  int put_in_place(MDB_dbi table, std::string_view key, std::size_t size, const std::function<void(char*)>& fill);
  // Whether `value`, as `get` returned it, lies in the file's map: such bytes belong to a page
  // of the last commit, which a write transaction never changes (its changes go to copies of
  // the pages until it commits), so they stay valid until this transaction ends whatever it
  // writes meanwhile.
  bool in_map(std::string_view value) const;
  // MDB_NOTFOUND when the key was absent.
  int del(MDB_dbi table, std::string_view key);

  // Walks the table in ascending key order until `visit` returns false. The status of the
  // first failure: `start_failure` when the walk could not begin, else `entry_failure`.
  struct WalkResult {
    int start_failure = MDB_SUCCESS;
    int entry_failure = MDB_SUCCESS;
  };
  WalkResult walk(MDB_dbi table, const std::function<bool(std::string_view key, std::string_view value)>& visit);

  // The number of entries in the table.
  int entry_count(MDB_dbi table, std::size_t& count);

  int commit();

 private:
  friend class LmdbStore;
  Transaction(MDB_txn* txn, TransactionGate* gate, LmdbStore* store, bool writable);
  void count_read(std::size_t value_size);
  // Closes the cursor of `put_in_place`, which must not outlive the transaction.
  void close_put_cursor();

  static constexpr std::size_t page_bytes = 4096;

  MDB_txn* txn_;
  TransactionGate* gate_;
  LmdbStore* store_;
  bool writable_;
  // The bytes the transaction has read since it last let go of the mapped pages.
  std::size_t read_since_release_ = 0;
  MDB_cursor* put_cursor_ = nullptr;  // of `put_in_place`, on `put_table_`
  MDB_dbi put_table_ = 0;
};

class LmdbStore {
 public:
  // Opens (for ReadWrite: creating when missing) the file and takes its lock without waiting.
  static std::variant<std::shared_ptr<LmdbStore>, StoreOpenError> open(const std::filesystem::path& path,
                                                                       Access access);

  ~LmdbStore();
  LmdbStore(const LmdbStore&) = delete;
  LmdbStore& operator=(const LmdbStore&) = delete;

  struct TablesFailure {
    bool at_begin;  // the transaction could not begin (else: could not commit)
    std::string text;
  };
  // Opens the named tables, creating the missing ones when writable, all in one transaction.
  // A table that cannot be opened stays missing. Fails only when the transaction fails.
  std::optional<TablesFailure> open_tables();

  std::optional<MDB_dbi> table(Table table) const;

  // The longest key the store accepts, in bytes.
  std::size_t max_key_size() const;

  // A transaction, or the LMDB status of the failure to begin it.
  std::variant<Transaction, int> begin_read();
  std::variant<Transaction, int> begin_write();

  // Lets go of the pages of the file that this process has read through the map, so that
  // they stop counting as its memory; they stay in the page cache and are mapped again when
  // next read. Nothing is written through the map (the store writes with pwrite), so the
  // map holds no data of its own and this changes nothing that any transaction sees.
  void release_mapped_pages();

  // A long transaction lets go of the mapped pages each time its reads pass this many bytes:
  // a batch of files reads the by-name lists of the common names whole, and a walk of a table
  // (the prune at the end of a scan) reads all of it; without this the pages read would all
  // count as this process's memory, as many as the index holds. Each fault maps the cached
  // pages around it as well, so the pages held are many more than those counted: at 8 MiB a
  // cold index still held a share of the file that grew with it (+60 MB of peak memory for a
  // corpus twice as large), at 1 MiB +13 to +18 MB; the price is more system time (on a busy
  // 8-core machine, a cold index took up to a third more processor time). So the pages are let
  // go of only while the process holds more than `Database::mapped_pages_kept_below_bytes`.
  static constexpr std::size_t release_after_read_bytes = std::size_t{1} << 20;

  // Whether the bytes lie in the map of the file.
  bool map_holds(std::string_view bytes) const;

  // Cuts a writable file down to nothing, its lock held throughout, and opens it again as a new
  // empty store with its tables: the space of what it held goes back to the file system, which
  // emptying the tables would not give (an LMDB file never shrinks). Only while no transaction
  // is open. On failure, the text; the store is then unusable.
  std::optional<std::string> empty_file();

 private:
  LmdbStore(std::filesystem::path path, MDB_env* env, int lock_fd, bool writable);

  // The LMDB environment of the file at `path`, which `lock_fd` must be open on; or the text
  // of the failure.
  static std::variant<MDB_env*, std::string> open_env(const std::filesystem::path& path, int lock_fd, bool writable);
  // Takes the facts of a newly opened environment.
  void adopt_env();

  std::filesystem::path path_;
  MDB_env* env_;
  int lock_fd_;
  bool writable_;
  std::unique_ptr<TransactionGate> gate_;
  std::map<Table, MDB_dbi> tables_;
  // The whole map reserved for the file, as LMDB reports it.
  const char* map_address_ = nullptr;
  std::size_t map_size_ = 0;
  // The map's address range, found on first use; empty when it cannot be found.
  std::mutex map_mutex_;
  bool map_looked_up_ = false;
  char* map_start_ = nullptr;
  std::size_t map_length_ = 0;
};

}  // namespace vantrel::lsp::storage
