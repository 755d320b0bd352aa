/*
 * Opens one LMDB file under an flock and hands out transactions on it. `open` locks the file, has
 * LMDB open the same path and wraps both in a store; `open_tables` must then run before `table`
 * finds a handle. `begin_read` and `begin_write` go through the store's gate, which tracks the
 * live snapshots, and give a `Transaction` that passes through the same gate when it commits or is
 * destroyed. Transactions count the bytes they read and have the store drop mapped pages now and
 * then. They hold plain pointers to store and gate, so both must outlive them.
 */
#include "lsp/storage/lmdb_store.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>
#include <tuple>

#include "lsp/storage/database.hpp"
#include "runtime/resident_pages.hpp"

namespace vantrel::lsp::storage {

namespace {

// Address space reserved for the map. The file itself only grows as pages are written, so
// this is a ceiling, not a cost; no code index comes near it.
constexpr std::size_t map_size = std::size_t{16} << 30;

std::string errno_text(int error) {
  return std::error_code(error, std::system_category()).message();
}

// The cast only satisfies MDB_val's non-const field. No bytes are copied, so `bytes` must stay
// alive for the LMDB call that takes the result.
MDB_val as_val(std::string_view bytes) {
  return MDB_val{bytes.size(), const_cast<char*>(bytes.data())};
}

// No copy either: the view is good only as long as the LMDB memory behind `value`.
std::string_view as_view(const MDB_val& value) {
  return {static_cast<const char*>(value.mv_data), value.mv_size};
}

// A hexadecimal number that is the whole of `text`; none otherwise.
std::optional<std::uint64_t> hex_number(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  // `end` must reach the end of the text: "1f" gives 31, while "1g" stops at the "g" and gives
  // none. Overflow sets `error`.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The address range of this process's mapping of the file open as `fd` from its start, as
// /proc/self/maps lists it; none when there is no such mapping.
std::optional<std::pair<char*, std::size_t>> mapping_of(int fd) {
  struct stat file {};
  if (fstat(fd, &file) != 0) return std::nullopt;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    // "start-end perms offset major:minor inode path"
    std::istringstream fields(line);
    std::string range, perms, offset, device;
    unsigned long long inode = 0;
    // The inode is read as decimal, unlike the other numbers of the line, which are hexadecimal
    // and parsed below.
    if (!(fields >> range >> perms >> offset >> device >> inode)) continue;
    std::size_t dash = range.find('-');
    std::size_t colon = device.find(':');
    if (inode != file.st_ino || dash == std::string::npos || colon == std::string::npos) continue;
    auto start = hex_number(std::string_view(range).substr(0, dash));
    auto end = hex_number(std::string_view(range).substr(dash + 1));
    auto major = hex_number(std::string_view(device).substr(0, colon));
    auto minor = hex_number(std::string_view(device).substr(colon + 1));
    // An offset that does not parse is an empty optional, which also compares unequal to 0, so
    // such a line is skipped like a mapping that starts further into the file.
    if (!start || !end || !major || !minor || *end <= *start || hex_number(offset) != 0u) continue;
    // Inode numbers are unique only within one file system, so the device has to match too. A
    // range "1000-5000" then gives start 0x1000 and length 0x4000, 16384 bytes.
    if (makedev(*major, *minor) != file.st_dev) continue;
    return std::pair{reinterpret_cast<char*>(static_cast<std::uintptr_t>(*start)),
                     static_cast<std::size_t>(*end - *start)};
  }
  return std::nullopt;
}

// Compares the open files and not their paths, so a rename in between cannot mislead it. A failed
// fstat counts as "not the same".
bool same_file(int fd_a, int fd_b) {
  struct stat a {
  }, b{};
  return fstat(fd_a, &a) == 0 && fstat(fd_b, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

// One writer at a time, and no writer while a reader still holds a snapshot older than the
// last commit: with MDB_NOLOCK a write transaction reuses pages freed by transactions before
// the last commit, and only readers of the last commit (or of the commit the writer is
// making) are sure never to see them. Beginning a read and committing a write are also kept
// apart, so that a reader never picks the meta page a commit is writing.
class TransactionGate {
 public:
  explicit TransactionGate(std::size_t last_commit) : last_commit_(last_commit) {}

  int begin_read(MDB_env* env, MDB_txn** txn) {
    std::lock_guard lock(state_);
    int status = mdb_txn_begin(env, nullptr, MDB_RDONLY, txn);
    // The id of a read transaction is that of the commit it looks at. Several readers may share
    // one, hence a multiset.
    if (status == MDB_SUCCESS) reader_snapshots_.insert(mdb_txn_id(*txn));
    return status;
  }

  // Committing a read transaction keeps the table handles it opened; aborting drops them.
  int end_read(MDB_txn* txn, bool commit) {
    std::lock_guard lock(state_);
    // Erases by iterator to drop one entry; erasing by value would also forget other readers of
    // the same snapshot. The id must be read before the transaction is ended, which frees it.
    reader_snapshots_.erase(reader_snapshots_.find(mdb_txn_id(txn)));
    int status = MDB_SUCCESS;
    if (commit) {
      status = mdb_txn_commit(txn);
    } else {
      mdb_txn_abort(txn);
    }
    readers_changed_.notify_all();
    return status;
  }

  // On success `writer_` stays locked until `commit_write` or `abort_write`, which must therefore
  // run on the same thread. A thread must not call this while it holds a read snapshot older than
  // the last commit, as it would wait for itself.
  int begin_write(MDB_env* env, MDB_txn** txn) {
    writer_.lock();
    std::unique_lock lock(state_);
    // The smallest id is the oldest snapshot. With `last_commit_` at 7 and readers at 6 and 7, the
    // writer waits until the reader at 6 ends; the one at 7 may stay. The wait releases `state_`,
    // so readers can begin and end meanwhile.
    readers_changed_.wait(lock,
                          [this] { return reader_snapshots_.empty() || *reader_snapshots_.begin() >= last_commit_; });
    int status = mdb_txn_begin(env, nullptr, 0, txn);
    if (status != MDB_SUCCESS) writer_.unlock();
    return status;
  }

  int commit_write(MDB_txn* txn) {
    int status;
    {
      std::lock_guard lock(state_);
      // Read first, because the commit frees the handle whether it succeeds or not.
      std::size_t id = mdb_txn_id(txn);
      status = mdb_txn_commit(txn);
      // Waking anyone is needless here: a waiting writer would have to hold `writer_`, which this
      // thread still has.
      if (status == MDB_SUCCESS) last_commit_ = id;
    }
    writer_.unlock();
    return status;
  }

  // Nothing was published, so `last_commit_` stays and current readers remain current.
  void abort_write(MDB_txn* txn) {
    mdb_txn_abort(txn);
    writer_.unlock();
  }

 private:
  // Held for the whole life of a write transaction. Taken before `state_`, never after it.
  std::mutex writer_;
  // Guards the two values below, and is held across the start of a read and the commit of a write
  // to keep them apart.
  std::mutex state_;
  std::condition_variable readers_changed_;
  std::multiset<std::size_t> reader_snapshots_;
  std::size_t last_commit_;
};

// These names are stored in the file. With one changed, a writable store would create an empty
// table under the new name and no longer find the old entries.
std::string_view table_name(Table table) {
  switch (table) {
    case Table::Files:
      return "files";
    case Table::SymbolsByName:
      return "symbols_by_name";
    case Table::SymbolsByFile:
      return "symbols_by_file";
    case Table::FileNumbers:
      return "file_numbers";
    case Table::FilePaths:
      return "file_paths";
    case Table::Format:
      return "format";
  }
  return "";
}

std::string lmdb_error_text(int status) {
  return mdb_strerror(status);
}

// ---- Transaction -------------------------------------------------------------------------

Transaction::Transaction(MDB_txn* txn, TransactionGate* gate, LmdbStore* store, bool writable)
    : txn_(txn), gate_(gate), store_(store), writable_(writable) {}

// Leaves `other` without a transaction, so its destructor does nothing and the gate hears of the
// end only once.
Transaction::Transaction(Transaction&& other) noexcept
    : txn_(other.txn_),
      gate_(other.gate_),
      store_(other.store_),
      writable_(other.writable_),
      read_since_release_(other.read_since_release_),
      put_cursor_(other.put_cursor_),
      put_table_(other.put_table_) {
  other.txn_ = nullptr;
  other.put_cursor_ = nullptr;
}

Transaction::~Transaction() {
  if (txn_ == nullptr) return;
  close_put_cursor();
  if (writable_) {
    gate_->abort_write(txn_);
  } else {
    gate_->end_read(txn_, false);
  }
}

int Transaction::get(MDB_dbi table, std::string_view key, std::string_view& value) {
  MDB_val key_val = as_val(key);
  MDB_val found{};
  int status = mdb_get(txn_, table, &key_val, &found);
  // On failure `value` is left as it was and nothing is counted.
  if (status != MDB_SUCCESS) return status;
  value = as_view(found);
  count_read(value.size());
  return status;
}

// A look-up reads at least the leaf page of the key, and the value's pages when it is large.
// Dropping the pages leaves every value read so far readable, in this transaction and in any
// other: they are the file's, and a later touch maps them again from the page cache.
void Transaction::count_read(std::size_t value_size) {
  read_since_release_ += page_bytes + value_size;
  // With empty values each look-up counts 4096 bytes, so 256 of them reach exactly 1 MiB and the
  // 257th goes over. The count then restarts even if the process is small enough to keep its
  // pages.
  if (read_since_release_ <= LmdbStore::release_after_read_bytes) return;
  read_since_release_ = 0;
  if (runtime::resident_bytes() > Database::mapped_pages_kept_below_bytes) store_->release_mapped_pages();
}

int Transaction::put(MDB_dbi table, std::string_view key, std::string_view value) {
  count_read(0);
  MDB_val key_val = as_val(key);
  MDB_val value_val = as_val(value);
  return mdb_put(txn_, table, &key_val, &value_val, 0);
}

int Transaction::put_in_place(MDB_dbi table, std::string_view key, std::size_t size,
                              const std::function<void(char*)>& fill) {
  count_read(size);
  // The cursor belongs to one table, so a put to another table replaces it. Alternating between
  // tables loses the gain of a shared cursor.
  if (put_cursor_ != nullptr && put_table_ != table) close_put_cursor();
  if (put_cursor_ == nullptr) {
    if (int status = mdb_cursor_open(txn_, table, &put_cursor_); status != MDB_SUCCESS) {
      put_cursor_ = nullptr;
      return status;
    }
    put_table_ = table;
  }
  MDB_val key_val = as_val(key);
  MDB_val value_val{size, nullptr};
  // MDB_RESERVE only makes room for `size` bytes and returns the address in `value_val`. `fill`
  // must write the whole of it, before the next write in this transaction, and is not called when
  // the put fails.
  int status = mdb_cursor_put(put_cursor_, &key_val, &value_val, MDB_RESERVE);
  if (status == MDB_SUCCESS) fill(static_cast<char*>(value_val.mv_data));
  return status;
}

void Transaction::close_put_cursor() {
  if (put_cursor_ == nullptr) return;
  mdb_cursor_close(put_cursor_);
  put_cursor_ = nullptr;
}

bool Transaction::in_map(std::string_view value) const {
  return store_->map_holds(value);
}

int Transaction::del(MDB_dbi table, std::string_view key) {
  count_read(0);
  MDB_val key_val = as_val(key);
  return mdb_del(txn_, table, &key_val, nullptr);
}

Transaction::WalkResult Transaction::walk(MDB_dbi table,
                                          const std::function<bool(std::string_view, std::string_view)>& visit) {
  WalkResult result;
  MDB_cursor* cursor = nullptr;
  result.start_failure = mdb_cursor_open(txn_, table, &cursor);
  if (result.start_failure != MDB_SUCCESS) return result;
  MDB_val key{}, value{};
  int status = mdb_cursor_get(cursor, &key, &value, MDB_FIRST);
  // MDB_NOTFOUND means an empty table here and the end of the table below; neither is a failure.
  if (status != MDB_SUCCESS && status != MDB_NOTFOUND) result.start_failure = status;
  while (status == MDB_SUCCESS) {
    if (!visit(as_view(key), as_view(value))) break;
    read_since_release_ += key.mv_size + value.mv_size;
    // The entry's bytes are already added, so this call serves to trigger the release and restart
    // the count.
    if (read_since_release_ > LmdbStore::release_after_read_bytes) count_read(0);
    status = mdb_cursor_get(cursor, &key, &value, MDB_NEXT);
    if (status != MDB_SUCCESS && status != MDB_NOTFOUND) result.entry_failure = status;
  }
  mdb_cursor_close(cursor);
  return result;
}

int Transaction::entry_count(MDB_dbi table, std::size_t& count) {
  MDB_stat stat{};
  int status = mdb_stat(txn_, table, &stat);
  if (status == MDB_SUCCESS) count = stat.ms_entries;
  return status;
}

int Transaction::commit() {
  close_put_cursor();
  MDB_txn* txn = txn_;
  // Cleared before the commit: LMDB frees the transaction even when the commit fails, so the
  // destructor must not abort it afterwards.
  txn_ = nullptr;
  if (!writable_) return gate_->end_read(txn, true);
  return gate_->commit_write(txn);
}

// ---- LmdbStore ---------------------------------------------------------------------------

std::variant<std::shared_ptr<LmdbStore>, StoreOpenError> LmdbStore::open(const std::filesystem::path& path,
                                                                         Access access) {
  bool writable = access == Access::ReadWrite;
  // O_CLOEXEC keeps a program started by this process from inheriting the descriptor and with it
  // the lock. O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
  int flags = O_CLOEXEC | O_NOFOLLOW | (writable ? O_RDWR | O_CREAT : O_RDONLY);
  int lock_fd = ::open(path.c_str(), flags, 0644);
  if (lock_fd < 0) return StoreOpenError{errno_text(errno)};
  if (::flock(lock_fd, (writable ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    // Saved because `close` may overwrite errno.
    int error = errno;
    ::close(lock_fd);
    if (error == EWOULDBLOCK) {
      return StoreOpenError{"the index file is locked by another process", true};
    }
    return StoreOpenError{errno_text(error)};
  }

  auto env = open_env(path, lock_fd, writable);
  if (auto* failure = std::get_if<std::string>(&env)) {
    ::close(lock_fd);
    return StoreOpenError{*failure};
  }
  // The constructor is private, out of reach of `std::make_shared`. From here the store owns both
  // the environment and the descriptor.
  return std::shared_ptr<LmdbStore>(new LmdbStore(path, std::get<MDB_env*>(env), lock_fd, writable));
}

std::variant<MDB_env*, std::string> LmdbStore::open_env(const std::filesystem::path& path, int lock_fd, bool writable) {
  MDB_env* env = nullptr;
  int status = mdb_env_create(&env);
  // LMDB takes the table limit only before the environment is opened. It follows `all_tables`, so
  // a table added there needs no change here.
  if (status == MDB_SUCCESS) status = mdb_env_set_maxdbs(env, std::size(all_tables));
  if (status == MDB_SUCCESS) status = mdb_env_set_mapsize(env, map_size);
  if (status == MDB_SUCCESS) {
    unsigned int env_flags = MDB_NOSUBDIR | MDB_NOLOCK | MDB_NOTLS | (writable ? 0 : MDB_RDONLY);
    status = mdb_env_open(env, path.c_str(), env_flags, 0644);
  }
  std::string failure;
  if (status != MDB_SUCCESS) {
    failure = lmdb_error_text(status);
  } else {
    // The lock only guards the file LMDB opened if both name the same file.
    int env_fd = -1;
    if (mdb_env_get_fd(env, &env_fd) != MDB_SUCCESS || !same_file(lock_fd, env_fd)) {
      failure = "the index file was replaced while it was being opened";
    }
  }
  if (!failure.empty()) {
    // An environment whose open failed must still be closed, to free what `mdb_env_create` made.
    if (env != nullptr) mdb_env_close(env);
    return failure;
  }
  return env;
}

LmdbStore::LmdbStore(std::filesystem::path path, MDB_env* env, int lock_fd, bool writable)
    : path_(std::move(path)), env_(env), lock_fd_(lock_fd), writable_(writable) {
  adopt_env();
}

// Runs for a new store and again after `empty_file`. It replaces the gate, so no transaction may
// still point to the old one, and forgets the old map range, since the new environment may be
// mapped elsewhere.
void LmdbStore::adopt_env() {
  MDB_envinfo info{};
  mdb_env_info(env_, &info);
  gate_ = std::make_unique<TransactionGate>(info.me_last_txnid);
  map_address_ = static_cast<const char*>(info.me_mapaddr);
  map_size_ = info.me_mapsize;
  std::lock_guard lock(map_mutex_);
  map_looked_up_ = false;
  map_start_ = nullptr;
  map_length_ = 0;
}

std::optional<std::string> LmdbStore::empty_file() {
  if (!writable_) return "the index file is open read-only";
  // Table handles belong to the environment about to be closed.
  tables_.clear();
  // Closed before the cut, because touching a mapped page beyond the end of a file raises SIGBUS.
  // `env_` becomes null so that the destructor does not close it again if a later step fails.
  mdb_env_close(env_);
  env_ = nullptr;
  // The lock stays: it belongs to `lock_fd_`, which stays open, and not to LMDB's own handle.
  if (::ftruncate(lock_fd_, 0) != 0) return errno_text(errno);
  auto env = open_env(path_, lock_fd_, writable_);
  if (auto* failure = std::get_if<std::string>(&env)) return *failure;
  env_ = std::get<MDB_env*>(env);
  adopt_env();
  if (auto failure = open_tables()) return failure->text;
  return std::nullopt;
}

bool LmdbStore::map_holds(std::string_view bytes) const {
  auto start = reinterpret_cast<std::uintptr_t>(bytes.data());
  auto map_start = reinterpret_cast<std::uintptr_t>(map_address_);
  // Written without adding to an address, so it cannot overflow. In a map of 100 bytes, a value at
  // offset 90 fits with 10 bytes and not with 11.
  return map_address_ != nullptr && start >= map_start && start - map_start <= map_size_ &&
         bytes.size() <= map_size_ - (start - map_start);
}

LmdbStore::~LmdbStore() {
  // The map goes before the lock, so no other process can take the file while it is still mapped
  // here.
  if (env_ != nullptr) mdb_env_close(env_);
  ::close(lock_fd_);  // releases the flock
}

std::optional<LmdbStore::TablesFailure> LmdbStore::open_tables() {
  auto begun = writable_ ? begin_write() : begin_read();
  if (auto* status = std::get_if<int>(&begun)) return TablesFailure{true, lmdb_error_text(*status)};
  Transaction& txn = std::get<Transaction>(begun);
  for (Table table : all_tables) {
    MDB_dbi dbi = 0;
    std::string name(table_name(table));
    // A handle opened in a transaction is kept for later ones only if that transaction commits,
    // hence the commit even for a read-only store and the clearing of `tables_` when it fails.
    if (mdb_dbi_open(txn.txn_, name.c_str(), writable_ ? MDB_CREATE : 0, &dbi) == MDB_SUCCESS) {
      tables_[table] = dbi;
    }
  }
  int status = txn.commit();
  if (status != MDB_SUCCESS) {
    tables_.clear();
    return TablesFailure{false, lmdb_error_text(status)};
  }
  return std::nullopt;
}

std::optional<MDB_dbi> LmdbStore::table(Table table) const {
  auto found = tables_.find(table);
  if (found == tables_.end()) return std::nullopt;
  return found->second;
}

std::size_t LmdbStore::max_key_size() const {
  return static_cast<std::size_t>(mdb_env_get_maxkeysize(env_));
}

std::variant<Transaction, int> LmdbStore::begin_read() {
  MDB_txn* txn = nullptr;
  int status = gate_->begin_read(env_, &txn);
  if (status != MDB_SUCCESS) return status;
  return Transaction(txn, gate_.get(), this, false);
}

void LmdbStore::release_mapped_pages() {
  std::lock_guard lock(map_mutex_);
  if (!map_looked_up_) {
    // Set before the search, so a mapping that was not found is not looked for again until the
    // environment is replaced.
    map_looked_up_ = true;
    int fd = -1;
    if (mdb_env_get_fd(env_, &fd) != MDB_SUCCESS) return;
    if (auto mapping = mapping_of(fd)) std::tie(map_start_, map_length_) = *mapping;
  }
  if (map_start_ == nullptr) return;
  // Only the part the file fills can hold pages.
  MDB_envinfo info{};
  MDB_stat stat{};
  if (mdb_env_info(env_, &info) != MDB_SUCCESS || mdb_env_stat(env_, &stat) != MDB_SUCCESS) return;
  // Page numbers start at 0: a last page of 9 with 4096-byte pages gives 40960 bytes.
  std::size_t used = (info.me_last_pgno + 1) * static_cast<std::size_t>(stat.ms_psize);
  ::madvise(map_start_, std::min(used, map_length_), MADV_DONTNEED);
}

// Blocks until the previous writer has ended and readers of older snapshots are gone.
std::variant<Transaction, int> LmdbStore::begin_write() {
  MDB_txn* txn = nullptr;
  int status = gate_->begin_write(env_, &txn);
  if (status != MDB_SUCCESS) return status;
  return Transaction(txn, gate_.get(), this, true);
}

}  // namespace vantrel::lsp::storage
