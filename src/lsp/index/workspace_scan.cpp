// A full scan of a workspace: parallel reading and parsing, batches stored one at a time by
// the thread that completes them, then the prune of files that are gone.

#include "lsp/index/workspace_scan.hpp"

#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "lsp/index/index_file.hpp"
#include "lsp/languages/symbol_extractor.hpp"
#include "output/debug_log.hpp"
#include "runtime/resident_pages.hpp"

namespace vantrel::lsp {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view workspace_scan_log = "INDEX";
// Each commit syncs the file and rewrites the by-name lists of common names, so files are
// stored in batches of this many (the last one excepted), unless their symbols reach
// `largest_batch_symbols` first.
constexpr std::size_t smallest_batch = 128;
// A write transaction holds a copy of every page it changes until it commits, and the store
// keeps those copies for the next transactions: a batch touches about one page of the by-name
// table per symbol, whichever pages the names fall on, so the batch's symbols, not its files,
// bound that memory, whatever the size of the index. A single file with more symbols is
// stored alone, in one transaction all the same.
constexpr std::size_t largest_batch_symbols = 4096;
// Parsing threads wait when this many parsed files, or files with this many symbols, wait to
// be stored, which bounds the memory. Both bounds count: a run of files with thousands of
// symbols each (generated bindings) makes batches of one file, and 256 of those held as
// parsed symbols came to 25 MB of the scan's peak.
constexpr std::size_t largest_backlog = 2 * smallest_batch;
constexpr std::size_t largest_backlog_symbols = 2 * largest_batch_symbols;
// The most threads a scan runs on by default, however many cores there are.
constexpr unsigned largest_thread_count = 4;
// The heap is trimmed after a batch only while the process holds more than this in memory.
constexpr std::size_t trim_above_bytes = std::size_t{80} << 20;

// Parsed files on their way to the index. There is no thread of its own for writing: the
// thread whose file completes a batch stores it while the others go on parsing, one batch at a
// time, so a scan runs as many threads as it parses on.
class StoreQueue {
 public:
  // Adds a parsed file. Returns a batch that the caller must now store and then hand back with
  // `stored_batch`, or an empty one. Waits while the backlog is full (in files or in symbols)
  // and another thread is storing, which bounds the memory.
  std::vector<FileSymbols> push(FileSymbols file) {
    std::unique_lock lock(mutex_);
    room_.wait(lock,
               [&] { return (files_.size() < largest_backlog && symbols_ < largest_backlog_symbols) || !storing_; });
    symbols_ += file.symbols.size();
    files_.push_back(std::move(file));
    if (storing_ || (files_.size() < smallest_batch && symbols_ < largest_batch_symbols)) return {};
    return take(lock);
  }

  void stored_batch() {
    std::lock_guard lock(mutex_);
    storing_ = false;
    room_.notify_all();
  }

  // After every thread has stopped pushing: the next batch of what is left; empty at the end.
  std::vector<FileSymbols> rest() {
    std::unique_lock lock(mutex_);
    return take(lock);
  }

 private:
  // The oldest files, up to a batch's worth of files or symbols (at least one file).
  std::vector<FileSymbols> take(std::unique_lock<std::mutex>&) {
    std::vector<FileSymbols> batch;
    std::size_t batch_symbols = 0;
    while (!files_.empty() && batch.size() < smallest_batch &&
           (batch.empty() || batch_symbols + files_.front().symbols.size() <= largest_batch_symbols)) {
      batch_symbols += files_.front().symbols.size();
      batch.push_back(std::move(files_.front()));
      files_.pop_front();
    }
    symbols_ -= batch_symbols;
    storing_ = !batch.empty();
    room_.notify_all();
    return batch;
  }

  std::mutex mutex_;
  std::condition_variable room_;
  std::deque<FileSymbols> files_;
  std::size_t symbols_ = 0;  // of `files_`
  bool storing_ = false;     // a thread is storing a batch
};

std::vector<std::string> native_paths(std::vector<fs::path> paths) {
  std::vector<std::string> names;
  names.reserve(paths.size());
  for (const fs::path& path : paths) names.push_back(path.native());
  return names;
}

class Scan {
 public:
  Scan(Database& database, const IndexConfig& config, std::vector<fs::path> files, const StoredPathFilter& leave_alone)
      : database_(database), config_(config), files_(native_paths(std::move(files))), leave_alone_(leave_alone) {}

  ScanStats run(SymbolExtractor first_extractor) {
    std::vector<std::thread> readers;
    for (unsigned i = 1; i < reader_count(); ++i) {
      readers.emplace_back([this] {
        std::optional<SymbolExtractor> extractor;
        read_files(extractor);
      });
    }
    std::optional<SymbolExtractor> extractor(std::move(first_extractor));
    read_files(extractor);
    for (std::thread& reader : readers) reader.join();
    for (auto batch = queue_.rest(); !batch.empty(); batch = queue_.rest()) {
      store_batch(std::move(batch));
      queue_.stored_batch();
    }
    return ScanStats{unchanged_ + stored_files_, stored_symbols_, errors_};
  }

 private:
  unsigned reader_count() const {
    unsigned wanted = config_.scan_threads != 0 ? config_.scan_threads : default_scan_thread_count();
    return static_cast<unsigned>(std::clamp<std::size_t>(files_.size(), 1, wanted));
  }

  // Takes the next file until none is left. A thread makes its extractor when it first meets
  // a changed file: compiling the queries costs more than hashing a workspace that is
  // unchanged.
  void read_files(std::optional<SymbolExtractor>& extractor) {
    for (std::size_t i; (i = next_file_.fetch_add(1)) < files_.size();) {
      const fs::path file(files_[i]);
      if (leave_alone_ && leave_alone_(stored_path(config_.root, file))) {
        ++unchanged_;
        continue;
      }
      auto content = read_changed_file(database_, config_.root, file, IndexMode::SkipUnchanged);
      if (!content) {
        fail(file, content.error());
        continue;
      }
      if (!content.value()) {
        ++unchanged_;
        continue;
      }
      if (!extractor) {
        auto created = SymbolExtractor::create();
        if (!created) {
          fail(file, created.error());
          continue;
        }
        extractor.emplace(std::move(created.value()));
      }
      std::vector<FileSymbols> batch = queue_.push(extract_file(*extractor, file, std::move(*content.value())));
      if (batch.empty()) continue;
      store_batch(std::move(batch));
      queue_.stored_batch();
    }
  }

  void store_batch(std::vector<FileSymbols> batch) {
    if (batch.empty()) return;
    if (database_.store_files(batch)) {
      for (const FileSymbols& file : batch) stored(file);
    } else {
      // All or nothing failed: store one by one to find the files at fault.
      for (const FileSymbols& file : batch) {
        auto result = database_.store_file_symbols(file.path, file.metadata, file.symbols);
        if (result) {
          stored(file);
        } else {
          fail(config_.root / file.path, result.error());
        }
      }
    }
    batch.clear();
    release_memory();
  }

  // What a batch leaves behind once it is stored: the pages of the index file its transaction
  // read, and the memory freed by it and, meanwhile, by the parsers, while the process holds
  // more than `Database::mapped_pages_kept_below_bytes`. Without this a scan comes to hold most
  // of the index file and the high-water mark of every thread's heap.
  // Trimming the heap gives back each run of free pages with a call of its own (thousands per
  // scan), each of which makes every core running a scan thread flush its address cache, and
  // the heap then faults the pages in again as it reuses them: it is done only while the
  // process holds more than `trim_above_bytes`.
  void release_memory() {
    if (runtime::resident_bytes() <= Database::mapped_pages_kept_below_bytes) return;
    database_.release_mapped_pages();
    if (runtime::resident_bytes() > trim_above_bytes) ::malloc_trim(0);
  }

  void stored(const FileSymbols& file) {
    ++stored_files_;
    stored_symbols_ += file.symbols.size();
  }

  void fail(const fs::path& file, const AppError& error) {
    output::debug_log(workspace_scan_log, "error indexing {}: {}", file.string(), error.message());
    ++errors_;
  }

  Database& database_;
  const IndexConfig& config_;
  // Plain strings: a path object also holds each of its components as a path of its own, five
  // to ten times the bytes of the name (6 MB for 14,000 files, held for the whole scan).
  const std::vector<std::string> files_;
  const StoredPathFilter& leave_alone_;
  std::atomic<std::size_t> next_file_{0};
  StoreQueue queue_;
  std::atomic<std::size_t> unchanged_{0};
  std::atomic<std::size_t> errors_{0};
  std::atomic<std::size_t> stored_files_{0};
  std::atomic<std::size_t> stored_symbols_{0};
};

// Every stored path: the scanned files and the documents only ever opened in the editor.
std::set<std::string> stored_paths(const Database& database) {
  std::set<std::string> paths;
  for (auto listing : {database.list_files(), database.list_symbol_files()}) {
    if (listing) paths.insert(listing.value().begin(), listing.value().end());
  }
  return paths;
}

// Forgets the stored files that no longer exist; failures change nothing and are not reported.
void prune_deleted_files(Database& database, const fs::path& root, const StoredPathFilter& leave_alone) {
  for (const std::string& path : stored_paths(database)) {
    if (leave_alone && leave_alone(path)) continue;
    struct stat info {};
    if (::stat((root / path).c_str(), &info) == 0) continue;
    output::debug_log(workspace_scan_log, "pruning deleted file: {}", path);
    (void)database.remove_file(path);
  }
}

}  // namespace

// Half the cores, the calling thread included, at most `largest_thread_count`. Measured on a
// busy 8-core machine, 8 parsing threads took 25 to 60% more processor time than 1 to 4 for no
// shorter a scan, and each holds about 10 MB while it parses; the scan shares the machine with
// the agent and the user's own work.
unsigned default_scan_thread_count() {
  unsigned cores = std::max(std::thread::hardware_concurrency(), 1u);
  return std::clamp(cores / 2, 1u, largest_thread_count);
}

Result<ScanStats> index_workspace(Database& database, const IndexConfig& config, const StoredPathFilter& leave_alone) {
  output::debug_log(workspace_scan_log, "starting initial scan of {}", config.root.string());
  auto extractor = SymbolExtractor::create();
  if (!extractor) return extractor.error();
  Scan scan(database, config, collect_workspace_files(config), leave_alone);
  ScanStats stats = scan.run(std::move(extractor.value()));
  prune_deleted_files(database, config.root, leave_alone);
  output::debug_log(workspace_scan_log, "scan complete: {} files, {} symbols", stats.file_count, stats.symbol_count);
  return stats;
}

}  // namespace vantrel::lsp
