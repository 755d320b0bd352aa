// Scans a workspace of real source files the way the language server does, cold and then
// again with nothing changed, and runs universal-ctags on the same files for comparison.
//
//   index_bench <work dir> <workspace>
//
// Both scans are `index_workspace` itself: reading threads (one extractor each) read, hash
// and parse; one writer stores batches of files, one transaction per batch; the rescan reads
// and hashes every file and parses nothing.

#include <fmt/format.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "lsp/documents/document_paths.hpp"
#include "lsp/index/workspace_scan.hpp"
#include "lsp/languages/language.hpp"
#include "lsp/storage/database.hpp"
#include "lsp/storage/index_paths.hpp"

namespace fs = std::filesystem;
using namespace vantrel;
using namespace vantrel::lsp;
using Clock = std::chrono::steady_clock;

namespace {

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

struct Timed {
  ScanStats stats;
  double seconds = 0;
  double cpu = 0;
};

Timed timed_scan(const fs::path& index_path, const IndexConfig& config) {
  Clock::time_point start = Clock::now();
  double cpu_start = cpu_seconds(RUSAGE_SELF);
  Database database = Database::open(index_path).value();
  ScanStats stats = index_workspace(database, config).value();
  return {stats, seconds_since(start), cpu_seconds(RUSAGE_SELF) - cpu_start};
}

struct CtagsOutcome {
  std::size_t tags = 0;
  double seconds = 0;
  double cpu = 0;
};

CtagsOutcome run_ctags(const fs::path& work, const std::vector<fs::path>& files) {
  fs::path list = work / "ctags-files.txt";
  fs::path tags = work / "ctags-tags";
  {
    std::ofstream out(list);
    for (const fs::path& file : files) out << file.string() << '\n';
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

// Files and bytes of each language in the corpus; the total bytes.
std::uintmax_t print_languages(const std::vector<fs::path>& files) {
  std::map<std::string_view, std::pair<std::size_t, std::uintmax_t>> by_language;
  std::uintmax_t total = 0;
  for (const fs::path& file : files) {
    auto& [count, size] = by_language[language_name(detect_language(file))];
    std::error_code ignored;
    std::uintmax_t bytes = fs::file_size(file, ignored);
    ++count;
    size += bytes;
    total += bytes;
  }
  for (const auto& [language, totals] : by_language) {
    std::cout << fmt::format("  {:<12}{:>6} files {:>8.1f} MiB\n", language, totals.first, totals.second / 1048576.0);
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: index_bench <work dir> <workspace>\n";
    return 2;
  }
  fs::path work = argv[1];
  IndexConfig config;
  config.root = fs::absolute(argv[2]);
  fs::create_directories(work);
  fs::path index_path = shared_index_path(config.root);

  std::vector<fs::path> files = collect_workspace_files(config);
  std::cout << fmt::format("corpus: {} files ({} threads)\n", files.size(),
                           std::max(1u, std::thread::hardware_concurrency()));
  std::uintmax_t bytes = print_languages(files);

  // Warm the page cache so that all three runs read the same way.
  for (const fs::path& file : files) (void)read_file_bytes(file);

  fs::remove(index_path);
  Timed cold = timed_scan(index_path, config);
  Timed again = timed_scan(index_path, config);
  CtagsOutcome ctags = run_ctags(work, files);

  auto row = [&](std::string_view what, std::size_t count, std::size_t symbols, double wall, double cpu) {
    std::cout << fmt::format("{:<20}{:>8}{:>10}{:>12}{:>10.3f}{:>10.3f}\n", what, count, symbols, bytes, wall, cpu);
  };
  std::cout << fmt::format("{:<20}{:>8}{:>10}{:>12}{:>10}{:>10}\n", "", "files", "symbols", "bytes", "wall s", "cpu s");
  row("cold index", cold.stats.file_count, cold.stats.symbol_count, cold.seconds, cold.cpu);
  row("rescan, unchanged", again.stats.file_count, again.stats.symbol_count, again.seconds, again.cpu);
  row("ctags -R", files.size(), ctags.tags, ctags.seconds, ctags.cpu);
  std::cout << fmt::format("index file: {:.1f} MiB\n", fs::file_size(index_path) / 1048576.0);

  bool cold_ok = cold.seconds <= ctags.seconds;
  bool rescan_ok = again.seconds < cold.seconds / 10;
  std::cout << fmt::format("cold index vs ctags -R: {:.2f}x ({})\n", cold.seconds / ctags.seconds,
                           cold_ok ? "within target" : "SLOWER than target");
  std::cout << fmt::format("rescan vs cold index: {:.3f} ({})\n", again.seconds / cold.seconds,
                           rescan_ok ? "within target" : "ABOVE target of 0.1");
  if (cold.stats.error_count || again.stats.error_count) {
    std::cout << fmt::format("errors: cold {}, rescan {}\n", cold.stats.error_count, again.stats.error_count);
  }
  return 0;
}
