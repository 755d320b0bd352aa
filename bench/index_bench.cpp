// Scans a workspace of real source files the way the language server does, cold and then
// again with nothing changed, and runs universal-ctags on the same files for comparison.
//
//   index_bench <work dir> <workspace>
//
// Both scans are `index_workspace` itself, each run as a child process (this program again,
// with "--cold-scan") so that its wall time, CPU time and peak memory are measured alone;
// ctags runs the same way on the same file list. The rescan reads and hashes every file and
// parses nothing.
//
// After the runs it prints a digest of everything the index holds (see `dump_index`): two
// builds that index the corpus alike print the same digest, and
//
//   index_bench --dump <index file> <output file>
//
// writes the text behind it, for a diff when they do not.

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lsp/documents/document_paths.hpp"
#include "lsp/index/workspace_scan.hpp"
#include "lsp/languages/language.hpp"
#include "lsp/storage/database.hpp"
#include "lsp/storage/index_paths.hpp"
#include "text/sha256.hpp"

namespace fs = std::filesystem;
using namespace vantrel;
using namespace vantrel::lsp;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_of(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// One program run as a process of its own: wall time, CPU time (user and system) and peak
// resident memory, all of that process alone.
struct Measured {
  double seconds = 0;
  double cpu = 0;
  double peak_mib = 0;
  int status = 0;
};

Measured run_measured(const std::vector<std::string>& argv, const fs::path& output) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  Clock::time_point start = Clock::now();
  pid_t child = 0;
  Measured measured;
  int spawned = posix_spawnp(&child, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    measured.status = -1;
    return measured;
  }
  rusage usage{};
  int status = 0;
  wait4(child, &status, 0, &usage);
  measured.seconds = seconds_since(start);
  measured.cpu = seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
  measured.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
  measured.status = status;
  return measured;
}

// The scan alone, in this process: what the child of `run_measured` does.
int cold_scan(const fs::path& index_path, const fs::path& root) {
  IndexConfig config;
  config.root = root;
  auto database = Database::open(index_path);
  if (!database) return 1;
  auto stats = index_workspace(database.value(), config);
  if (!stats) return 1;
  std::cout << stats.value().file_count << ' ' << stats.value().symbol_count << ' ' << stats.value().error_count
            << '\n';
  return 0;
}

ScanStats read_stats(const fs::path& output) {
  ScanStats stats;
  std::ifstream(output) >> stats.file_count >> stats.symbol_count >> stats.error_count;
  return stats;
}

std::size_t count_tags(const fs::path& tags) {
  std::size_t count = 0;
  std::ifstream in(tags);
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("!_TAG_")) ++count;
  }
  return count;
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

std::string optional_text(const std::optional<std::string>& text) {
  return text ? fmt::format("\"{}\"", *text) : std::string("-");
}

std::string location_text(const SymbolLocation& l) {
  return fmt::format("{} {}:{}-{}:{}", l.path, l.start_line, l.start_column, l.end_line, l.end_column);
}

// Everything the index holds, as text in an order that does not depend on how the scan's
// threads happened to interleave: each file's metadata (its content hash and language; not
// the times) and symbols in stored order, then each by-name list with its locations sorted.
// Empty when the index cannot be read.
std::string dump_index(const fs::path& index_path) {
  auto database = Database::open(index_path);
  if (!database) return {};
  auto files = database.value().list_symbol_files();
  if (!files) return {};
  std::string out;
  std::set<std::pair<std::string, SymbolKind>> keys;
  for (const std::string& path : files.value()) {
    auto metadata = database.value().get_file_metadata(path);
    auto symbols = database.value().file_symbols(path);
    if (!metadata || !symbols) return {};
    out += fmt::format("file {} {}\n", path,
                       metadata.value() ? metadata.value()->hash + " " + metadata.value()->language : "-");
    for (const Symbol& s : symbols.value()) {
      out += fmt::format("  {} {} {} reserved={} doc={} visibility={} container={}\n", s.name, as_str(s.kind),
                         location_text(s.location), optional_text(s.reserved), optional_text(s.doc_comment),
                         optional_text(s.visibility), optional_text(s.container_name));
      keys.emplace(s.name, s.kind);
    }
  }
  for (const auto& [name, kind] : keys) {
    auto found = database.value().find_symbols_by_name(name, as_str(kind));
    if (!found) return {};
    std::vector<std::string> locations;
    for (const SymbolLocation& location : found.value()) locations.push_back(location_text(location));
    std::sort(locations.begin(), locations.end());
    out += fmt::format("name {}:{}\n", name, as_str(kind));
    for (const std::string& location : locations) out += fmt::format("  {}\n", location);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--cold-scan") return cold_scan(argv[2], argv[3]);
  if (argc == 4 && std::string_view(argv[1]) == "--dump") {
    std::string dump = dump_index(argv[2]);
    std::ofstream(argv[3], std::ios::binary) << dump;
    return dump.empty() ? 1 : 0;
  }
  if (argc != 3) {
    std::cerr << "usage: index_bench <work dir> <workspace>\n";
    return 2;
  }
  fs::path work = fs::absolute(argv[1]);
  IndexConfig config;
  config.root = fs::absolute(argv[2]);
  fs::create_directories(work);
  fs::path index_path = shared_index_path(config.root);

  std::vector<fs::path> files = collect_workspace_files(config);
  std::cout << fmt::format("corpus: {} files ({} cores)\n", files.size(),
                           std::max(1u, std::thread::hardware_concurrency()));
  std::uintmax_t bytes = print_languages(files);

  // Warm the page cache so that every run reads the same way.
  for (const fs::path& file : files) (void)read_file_bytes(file);
  fs::path list = work / "ctags-files.txt";
  {
    std::ofstream out(list);
    for (const fs::path& file : files) out << file.string() << '\n';
  }

  // Each side runs as a process of its own, so that its CPU time and peak memory are its own.
  std::string self = fs::read_symlink("/proc/self/exe").string();
  fs::remove(index_path);
  Measured cold = run_measured({self, "--cold-scan", index_path.string(), config.root.string()}, work / "cold.txt");
  Measured again = run_measured({self, "--cold-scan", index_path.string(), config.root.string()}, work / "again.txt");
  fs::path tags = work / "ctags-tags";
  Measured ctags = run_measured({"ctags", "-R", "-f", tags.string(), "-L", list.string()}, work / "ctags.txt");
  if (cold.status != 0 || again.status != 0 || ctags.status != 0) {
    std::cerr << fmt::format("a run failed: cold {}, rescan {}, ctags {}\n", cold.status, again.status, ctags.status);
  }
  ScanStats cold_stats = read_stats(work / "cold.txt");
  ScanStats again_stats = read_stats(work / "again.txt");

  auto row = [&](std::string_view what, std::size_t count, std::size_t symbols, const Measured& m) {
    std::cout << fmt::format("{:<20}{:>8}{:>10}{:>12}{:>10.3f}{:>10.3f}{:>12.1f}\n", what, count, symbols, bytes,
                             m.seconds, m.cpu, m.peak_mib);
  };
  std::cout << fmt::format("{:<20}{:>8}{:>10}{:>12}{:>10}{:>10}{:>12}\n", "", "files", "symbols", "bytes", "wall s",
                           "cpu s", "peak MiB");
  row("cold index", cold_stats.file_count, cold_stats.symbol_count, cold);
  row("rescan, unchanged", again_stats.file_count, again_stats.symbol_count, again);
  row("ctags -R", files.size(), count_tags(tags), ctags);
  std::cout << fmt::format("index file: {:.1f} MiB\n", fs::file_size(index_path) / 1048576.0);

  // Targets: wall no slower than ctags, CPU at most 3 times, peak memory at most 150 MiB.
  auto verdict = [](bool ok) { return ok ? "within target" : "ABOVE target"; };
  std::cout << fmt::format("cold index vs ctags -R: wall {:.2f}x ({}), cpu {:.2f}x ({}), peak memory {:.2f}x\n",
                           cold.seconds / ctags.seconds, verdict(cold.seconds <= ctags.seconds), cold.cpu / ctags.cpu,
                           verdict(cold.cpu <= 3 * ctags.cpu), cold.peak_mib / ctags.peak_mib);
  std::cout << fmt::format("cold index peak memory: {:.1f} MiB ({} of 150 MiB)\n", cold.peak_mib,
                           verdict(cold.peak_mib <= 150));
  std::cout << fmt::format("rescan vs cold index: {:.3f} ({} of 0.1)\n", again.seconds / cold.seconds,
                           verdict(again.seconds < cold.seconds / 10));
  std::string dump = dump_index(index_path);
  std::cout << fmt::format("index digest: {}\n", dump.empty() ? "unreadable" : text::sha256_hex(dump));
  if (cold_stats.error_count || again_stats.error_count) {
    std::cout << fmt::format("errors: cold {}, rescan {}\n", cold_stats.error_count, again_stats.error_count);
  }
  return 0;
}
