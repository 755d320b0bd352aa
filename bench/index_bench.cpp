// Indexes a corpus of real source files the way a full workspace scan does, then rescans it
// with nothing changed, and runs universal-ctags on the same files for comparison.
//
//   index_bench <work dir> <root>...
//
// Cold index: worker threads (one extractor each) read, hash and extract every file; one
// writer stores them in batches, one transaction per batch. Rescan: workers read and hash
// every file and compare with the stored metadata; nothing is parsed or written.

#include <openssl/evp.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "lsp/languages/language.hpp"
#include "lsp/languages/symbol_extractor.hpp"
#include "lsp/storage/database.hpp"

namespace fs = std::filesystem;
using namespace vantrel;
using namespace vantrel::lsp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uintmax_t max_file_size = 1 << 20;
constexpr std::size_t smallest_batch = 256;
const std::vector<std::string> excluded_dirs = {"node_modules", "target", ".git", "vendor", "dist",
                                                "build", "__pycache__", ".next", "coverage"};

// CPU seconds (user and system) used so far by this process or by its waited-for children.
double cpu_seconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool excluded(const fs::path& relative) {
  for (const fs::path& part : relative) {
    if (std::find(excluded_dirs.begin(), excluded_dirs.end(), part.native()) != excluded_dirs.end()) return true;
  }
  return false;
}

// A file to index: where it is, and the path the index keeps for it, relative to the corpus
// as a workspace whose top-level folders are the roots.
struct CorpusFile {
  fs::path full;
  std::string stored;
};

// The files a scan would index: supported languages, at most 1 MiB, no excluded directory,
// no symbolic links.
std::vector<CorpusFile> collect_files(const std::vector<fs::path>& roots, std::uintmax_t& total_bytes) {
  std::vector<CorpusFile> files;
  for (const fs::path& root : roots) {
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; it != end; it.increment(error)) {
      if (error) break;
      fs::path relative = it->path().lexically_relative(root);
      if (excluded(relative)) {
        if (it->is_directory()) it.disable_recursion_pending();
        continue;
      }
      if (!it->is_regular_file(error) || it->is_symlink(error)) continue;
      if (detect_language(it->path()) == Language::Unknown) continue;
      std::uintmax_t size = it->file_size(error);
      if (error || size > max_file_size) continue;
      total_bytes += size;
      files.push_back({it->path(), (root.filename() / relative).string()});
    }
  }
  return files;
}

struct FileContent {
  std::string bytes;
  std::uint64_t mtime = 0;
};

// The whole file, read into a string sized once, with its modification time.
std::optional<FileContent> read_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info{};
  std::optional<FileContent> content;
  if (fstat(fd, &info) == 0) {
    content.emplace();
    content->mtime = info.st_mtime > 0 ? static_cast<std::uint64_t>(info.st_mtime) : 0;
    content->bytes.resize(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < content->bytes.size()) {
      ssize_t n = ::read(fd, content->bytes.data() + done, content->bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    content->bytes.resize(done);
  }
  ::close(fd);
  return content;
}

std::string sha256_hex(std::string_view content) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(content.data(), content.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

std::uint64_t now_seconds() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// Runs `work(index)` for every index on all cores, each thread with its own state.
template <typename MakeState, typename Work>
void parallel_for(std::size_t count, MakeState make_state, Work work) {
  std::atomic<std::size_t> next{0};
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      auto state = make_state();
      for (std::size_t i; (i = next.fetch_add(1)) < count;) work(state, i);
    });
  }
  for (std::thread& thread : pool) thread.join();
}

// Extracted files waiting for the writer.
class WriteQueue {
 public:
  void push(FileSymbols file) {
    std::lock_guard lock(mutex_);
    files_.push_back(std::move(file));
    ready_.notify_one();
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    ready_.notify_one();
  }
  // Everything waiting, once there is enough for a batch (or the queue is closed); empty
  // once closed and drained. Each commit rewrites the lists of popular names and syncs the
  // file, so few large transactions beat many small ones; while a commit waits for the disk
  // the queue fills, so a slow disk makes the batches larger still.
  std::vector<FileSymbols> take_batch() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return closed_ || files_.size() >= smallest_batch; });
    std::vector<FileSymbols> batch(std::make_move_iterator(files_.begin()),
                                   std::make_move_iterator(files_.end()));
    files_.clear();
    return batch;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<FileSymbols> files_;
  bool closed_ = false;
};

struct Outcome {
  std::size_t files = 0;
  std::size_t symbols = 0;
  std::size_t errors = 0;
  double seconds = 0;
  double cpu = 0;
  double writer_seconds = 0;  // time the writer spent storing
  double writer_cpu = 0;      // … of which it ran on a CPU
  std::size_t batches = 0;
};

double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

Outcome cold_index(const fs::path& index_path, const std::vector<CorpusFile>& files) {
  Clock::time_point start = Clock::now();
  double cpu_start = cpu_seconds(RUSAGE_SELF);
  Database database = Database::open(index_path).value();
  WriteQueue queue;
  Outcome outcome;
  std::atomic<std::size_t> symbols{0}, errors{0};
  std::thread writer([&] {
    for (auto batch = queue.take_batch(); !batch.empty(); batch = queue.take_batch()) {
      Clock::time_point store_start = Clock::now();
      double cpu_start = thread_cpu_seconds();
      if (!database.store_files(batch).ok()) errors += batch.size();
      ++outcome.batches;
      outcome.writer_seconds += seconds_since(store_start);
      outcome.writer_cpu += thread_cpu_seconds() - cpu_start;
    }
  });
  parallel_for(
      files.size(), [] { return SymbolExtractor::create().value(); },
      [&](SymbolExtractor& extractor, std::size_t i) {
        std::optional<FileContent> content = read_file(files[i].full);
        if (!content) {
          ++errors;
          return;
        }
        const std::string& path = files[i].stored;
        FileMetadata metadata{sha256_hex(content->bytes), content->mtime,
                              std::string(language_name(detect_language(path))), now_seconds()};
        std::vector<Symbol> extracted = extractor.extract_symbols(path, content->bytes);
        symbols += extracted.size();
        queue.push({path, std::move(metadata), std::move(extracted)});
      });
  queue.close();
  writer.join();
  outcome.files = files.size() - errors;
  outcome.symbols = symbols;
  outcome.errors = errors;
  outcome.seconds = seconds_since(start);
  outcome.cpu = cpu_seconds(RUSAGE_SELF) - cpu_start;
  return outcome;
}

Outcome rescan(const fs::path& index_path, const std::vector<CorpusFile>& files) {
  Clock::time_point start = Clock::now();
  double cpu_start = cpu_seconds(RUSAGE_SELF);
  Database database = Database::open(index_path).value();
  std::atomic<std::size_t> unchanged{0}, errors{0};
  parallel_for(
      files.size(), [] { return 0; },
      [&](int&, std::size_t i) {
        std::optional<FileContent> content = read_file(files[i].full);
        auto stored = database.get_file_metadata(files[i].stored);
        if (!content || !stored.ok()) {
          ++errors;
          return;
        }
        if (stored.value() && stored.value()->hash == sha256_hex(content->bytes)) ++unchanged;
      });
  Outcome outcome;
  outcome.files = unchanged;
  outcome.errors = files.size() - unchanged;
  outcome.seconds = seconds_since(start);
  outcome.cpu = cpu_seconds(RUSAGE_SELF) - cpu_start;
  return outcome;
}

struct CtagsOutcome {
  std::size_t tags = 0;
  double seconds = 0;
  double cpu = 0;
};

CtagsOutcome run_ctags(const fs::path& work, const std::vector<CorpusFile>& files) {
  fs::path list = work / "ctags-files.txt";
  fs::path tags = work / "ctags-tags";
  {
    std::ofstream out(list);
    for (const CorpusFile& file : files) out << file.full.string() << '\n';
  }
  std::string command = fmt::format("ctags -R -f '{}' -L '{}' 2>/dev/null", tags.string(), list.string());
  Clock::time_point start = Clock::now();
  double cpu_start = cpu_seconds(RUSAGE_CHILDREN);
  int status = std::system(command.c_str());
  CtagsOutcome outcome{0, seconds_since(start), cpu_seconds(RUSAGE_CHILDREN) - cpu_start};
  if (status != 0) std::cerr << "ctags exited with status " << status << "\n";
  std::ifstream in(tags);
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("!_TAG_")) ++outcome.tags;
  }
  return outcome;
}

// Files and bytes of each language in the corpus.
void print_languages(const std::vector<CorpusFile>& files) {
  std::map<std::string_view, std::pair<std::size_t, std::uintmax_t>> by_language;
  for (const CorpusFile& file : files) {
    auto& [count, size] = by_language[language_name(detect_language(file.stored))];
    ++count;
    std::error_code ignored;
    size += fs::file_size(file.full, ignored);
  }
  for (const auto& [language, totals] : by_language) {
    std::cout << fmt::format("  {:<12}{:>6} files {:>8.1f} MiB\n", language, totals.first, totals.second / 1048576.0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: index_bench <work dir> <root>...\n";
    return 2;
  }
  fs::path work = argv[1];
  std::vector<fs::path> roots(argv + 2, argv + argc);
  fs::create_directories(work);
  fs::path index_path = work / "index.lmdb";

  std::uintmax_t bytes = 0;
  std::vector<CorpusFile> files = collect_files(roots, bytes);
  std::cout << fmt::format("corpus: {} files, {:.1f} MiB ({} threads)\n", files.size(),
                           bytes / 1048576.0, std::max(1u, std::thread::hardware_concurrency()));
  print_languages(files);

  // Warm the page cache so that all three runs read the same way.
  for (const CorpusFile& file : files) read_file(file.full);

  fs::remove(index_path);
  Outcome cold = cold_index(index_path, files);
  Outcome again = rescan(index_path, files);
  CtagsOutcome ctags = run_ctags(work, files);

  auto row = [&](std::string_view what, std::size_t count, std::size_t symbols, double wall, double cpu) {
    std::cout << fmt::format("{:<20}{:>8}{:>10}{:>12}{:>10.3f}{:>10.3f}\n", what, count, symbols, bytes, wall, cpu);
  };
  std::cout << fmt::format("{:<20}{:>8}{:>10}{:>12}{:>10}{:>10}\n", "", "files", "symbols", "bytes", "wall s",
                           "cpu s");
  row("cold index", cold.files, cold.symbols, cold.seconds, cold.cpu);
  row("rescan, unchanged", again.files, 0, again.seconds, again.cpu);
  row("ctags -R", files.size(), ctags.tags, ctags.seconds, ctags.cpu);
  std::cout << fmt::format("index file: {:.1f} MiB; the writer stored {} batches in {:.3f} s ({:.3f} s on a CPU)\n",
                           fs::file_size(index_path) / 1048576.0, cold.batches, cold.writer_seconds, cold.writer_cpu);

  bool cold_ok = cold.seconds <= ctags.seconds;
  bool rescan_ok = again.seconds < cold.seconds / 10;
  std::cout << fmt::format("cold index vs ctags -R: {:.2f}x ({})\n", cold.seconds / ctags.seconds,
                           cold_ok ? "within target" : "SLOWER than target");
  std::cout << fmt::format("rescan vs cold index: {:.3f} ({})\n", again.seconds / cold.seconds,
                           rescan_ok ? "within target" : "ABOVE target of 0.1");
  if (cold.errors || again.errors) std::cout << fmt::format("errors: cold {}, rescan {}\n", cold.errors, again.errors);
  return 0;
}
