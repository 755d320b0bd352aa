// The first index of a workspace of real source files, as a user starts it, against
// universal-ctags on the same files.
//
//   index_bench <work dir> <workspace>
//
// A cold index is the language server itself (`serve_stdio` on the runtime `lsp start` gives it, in a
// process of its own: this program again, with "--cold-scan"): it is sent "initialize" and
// "initialized" for the workspace, and the run ends when the server reports the end of its
// scan. Its wall time, CPU time (user and system), peak memory and largest number of threads
// are measured alone. Cold index and ctags run alternately, five rounds each
// (INDEX_BENCH_ROUNDS), and the medians are compared; then a rescan with nothing changed, and a
// cold index of the corpus doubled (every file twice, as hard links) for the growth of the peak
// memory.
//
// Last, everything the index answers (see `dump_index`) is written to
// "<work dir>/index-answers.txt" and compared with "<work dir>/index-golden.txt", which the
// first run writes: two builds that index the corpus alike answer alike, byte for byte.
// Delete the golden file to take the current answers as the new reference.
//
//   index_bench --dump <index file> <output file>
//
// writes the answers of any index file.

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <csignal>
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
#include "lsp/documents/file_uri.hpp"
#include "lsp/index/workspace_scan.hpp"
#include "lsp/languages/language.hpp"
#include "lsp/records/record_codec.hpp"
#include "lsp/server/lsp_server.hpp"
#include "lsp/storage/database.hpp"
#include "lsp/storage/index_paths.hpp"
#include "runtime/runtime.hpp"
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

// One program run as a process of its own: wall time, CPU time (user and system), peak
// resident memory and the largest number of threads seen, all of that process alone.
struct Measured {
  double seconds = 0;
  double cpu = 0;
  double peak_mib = 0;
  int threads = 0;
  int status = 0;
};

// The "Threads:" line of the process's status; 0 when it cannot be read.
int thread_count(pid_t pid) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Threads:")) return std::atoi(line.c_str() + 8);
  }
  return 0;
}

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
  // Polls for the end, counting the child's threads meanwhile.
  while (wait4(child, &status, WNOHANG, &usage) == 0) {
    measured.threads = std::max(measured.threads, thread_count(child));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  measured.seconds = seconds_since(start);
  measured.cpu = seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
  measured.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
  measured.status = status;
  return measured;
}

// ---- the cold index, as the language server runs it ------------------------------------------

void write_message(int fd, const std::string& json) {
  std::string framed = fmt::format("Content-Length: {}\r\n\r\n{}", json.size(), json);
  std::string_view rest = framed;
  while (!rest.empty()) {
    ssize_t written = ::write(fd, rest.data(), rest.size());
    if (written <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

// The next framed message's body; empty at the end of the stream.
std::string read_message(int fd, std::string& buffered) {
  auto fill = [&] {
    char chunk[65536];
    ssize_t count = ::read(fd, chunk, sizeof chunk);
    if (count <= 0) return false;
    buffered.append(chunk, static_cast<std::size_t>(count));
    return true;
  };
  std::size_t header_end;
  while ((header_end = buffered.find("\r\n\r\n")) == std::string::npos) {
    if (!fill()) return {};
  }
  std::size_t at = buffered.find("Content-Length: ");
  std::size_t length = 0;
  if (at == std::string::npos || at > header_end) return {};
  std::from_chars(buffered.data() + at + 16, buffered.data() + header_end, length);
  while (buffered.size() < header_end + 4 + length) {
    if (!fill()) return {};
  }
  std::string body = buffered.substr(header_end + 4, length);
  buffered.erase(0, header_end + 4 + length);
  return body;
}

// The JSON string that follows `"key":"` in the body, up to the next quote; empty when none.
std::string string_member(const std::string& body, std::string_view key) {
  std::string marker = fmt::format("\"{}\":\"", key);
  std::size_t at = body.find(marker);
  if (at == std::string::npos) return {};
  at += marker.size();
  return body.substr(at, body.find('"', at) - at);
}

// The language server of one client over two pipes on the runtime `lsp start` gives it, this
// thread being the client: initialize the
// workspace and wait for the scan's report. Prints "<files> <symbols>".
int cold_scan(const fs::path& root) {
  std::signal(SIGPIPE, SIG_IGN);
  limit_heaps();  // as `lsp start` does
  int to_server[2], from_server[2];
  if (::pipe(to_server) != 0 || ::pipe(from_server) != 0) return 1;
  runtime::Runtime runtime(standalone_runtime_options());
  auto served = runtime.spawn(serve_stdio(runtime, to_server[0], from_server[1]));
  std::string uri = path_to_file_uri(root).value_or("");
  write_message(to_server[1],
                fmt::format(R"({{"jsonrpc":"2.0","id":1,"method":"initialize","params":{{"processId":null,)"
                            R"("rootUri":"{}","capabilities":{{}}}}}})",
                            uri));
  write_message(to_server[1], R"({"jsonrpc":"2.0","method":"initialized","params":{}})");
  std::string buffered;
  std::string report;
  for (std::string body; !(body = read_message(from_server[0], buffered)).empty();) {
    std::string message = string_member(body, "message");
    if (message.starts_with("Indexed ") || message.starts_with("Index scan")) {
      report = message;
      break;
    }
  }
  write_message(to_server[1], R"({"jsonrpc":"2.0","id":2,"method":"shutdown"})");
  write_message(to_server[1], R"({"jsonrpc":"2.0","method":"exit"})");
  ::close(to_server[1]);
  served.wait();
  runtime.stop();
  std::size_t files = 0, symbols = 0;
  if (std::sscanf(report.c_str(), "Indexed %zu files, %zu symbols", &files, &symbols) != 2) {
    std::cerr << "no scan report: " << report << '\n';
    return 1;
  }
  std::cout << files << ' ' << symbols << '\n';
  return 0;
}

ScanStats read_stats(const fs::path& output) {
  ScanStats stats;
  std::ifstream(output) >> stats.file_count >> stats.symbol_count;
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

// ---- the answers of an index ----------------------------------------------------------------

std::string optional_text(const std::optional<std::string>& text) {
  return text ? fmt::format("\"{}\"", *text) : std::string("-");
}

std::string location_text(const SymbolLocation& l) {
  return fmt::format("{} {}:{}-{}:{}", l.path, l.start_line, l.start_column, l.end_line, l.end_column);
}

std::string symbol_text(const Symbol& s) {
  return fmt::format("{} {} {} reserved={} doc={} visibility={} container={}", s.name, as_str(s.kind),
                     location_text(s.location), optional_text(s.reserved), optional_text(s.doc_comment),
                     optional_text(s.visibility), optional_text(s.container_name));
}

// Workspace-symbol searches: the empty query, common fragments, mixed case, a name of the
// corpus in each language, and one that matches nothing.
constexpr std::string_view searched[] = {"",      "a",       "new",   "Parse",  "to_s", "initialize",
                                         "Error", "observe", "serde", "lodash", "ß",    "no such name here"};

// Everything the index answers, as text in an order that does not depend on how the scan's
// threads happened to interleave: each file's metadata (its content hash and language; not the
// times) and symbols in stored order, each by-name list with its locations sorted, and the
// answers of workspace-symbol searches. Empty when the index cannot be read.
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
      out += fmt::format("  {}\n", symbol_text(s));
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
  for (std::string_view query : searched) {
    auto found = database.value().all_symbols(query, 100);
    if (!found) return {};
    out += fmt::format("search \"{}\"\n", query);
    for (const Symbol& s : found.value()) out += fmt::format("  {}\n", symbol_text(s));
  }
  return out;
}

// The bytes of every key and value the index holds, table by table: what any store of these
// records must keep, before its own pages, tree and free space. The file numbers and their
// paths count with the by-name lists, which they serve.
struct Payload {
  std::uintmax_t files = 0;
  std::uintmax_t by_file = 0;
  std::uintmax_t by_name = 0;
  std::uintmax_t total() const { return files + by_file + by_name; }
};

Payload index_payload(const fs::path& index_path) {
  Payload payload;
  auto database = Database::open(index_path);
  if (!database) return payload;
  auto files = database.value().list_symbol_files();
  if (!files) return payload;
  std::set<std::pair<std::string, SymbolKind>> keys;
  for (const std::string& path : files.value()) {
    auto metadata = database.value().get_file_metadata(path);
    if (metadata && metadata.value()) payload.files += path.size() + encode_file_metadata(*metadata.value()).size();
    auto symbols = database.value().file_symbols(path);
    if (!symbols) continue;
    payload.by_file += path.size() + encode_symbols(symbols.value(), path).size();
    for (const Symbol& s : symbols.value()) keys.emplace(s.name, s.kind);
  }
  // Each file by its place in the list of files, as the store numbers them; each number and
  // path once in each direction.
  std::map<std::string_view, std::uint64_t> numbers;
  for (const std::string& path : files.value()) {
    std::uint64_t number = numbers.size();
    numbers.emplace(path, number);
    payload.by_name += 2 * (path.size() + encode_file_number(number).size());
  }
  for (const auto& [name, kind] : keys) {
    auto found = database.value().find_symbols_by_name(name, as_str(kind));
    if (!found) continue;
    std::vector<NumberedLocation> numbered;
    for (const SymbolLocation& l : found.value()) {
      numbered.push_back({numbers[l.path], l.start_line, l.start_column, l.end_line, l.end_column});
    }
    payload.by_name += symbol_name_key(name, kind).size() + encode_symbol_locations(numbered).size();
  }
  return payload;
}

// ---- the corpus doubled ---------------------------------------------------------------------

// Every file of the corpus twice, under "a" and "b", as hard links (no copy of the bytes).
fs::path doubled_corpus(const fs::path& work, const fs::path& root, const std::vector<fs::path>& files) {
  fs::path doubled = work / "doubled";
  fs::remove_all(doubled);
  for (std::string_view half : {"a", "b"}) {
    for (const fs::path& file : files) {
      fs::path target = doubled / half / file.lexically_relative(root);
      fs::create_directories(target.parent_path());
      std::error_code error;
      fs::create_hard_link(file, target, error);
      if (error) fs::copy_file(file, target);
    }
  }
  return doubled;
}

// ---- medians --------------------------------------------------------------------------------

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct Runs {
  std::vector<Measured> runs;

  double seconds() const { return pick(&Measured::seconds); }
  double cpu() const { return pick(&Measured::cpu); }
  double peak_mib() const { return pick(&Measured::peak_mib); }
  int threads() const {
    int most = 0;
    for (const Measured& run : runs) most = std::max(most, run.threads);
    return most;
  }
  bool failed() const {
    return std::any_of(runs.begin(), runs.end(), [](const Measured& m) { return m.status != 0; });
  }

 private:
  double pick(double Measured::*field) const {
    std::vector<double> values;
    for (const Measured& run : runs) values.push_back(run.*field);
    return median(values);
  }
};

int rounds_wanted() {
  const char* text = std::getenv("INDEX_BENCH_ROUNDS");
  int rounds = text ? std::atoi(text) : 5;
  return std::max(rounds, 1);
}

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--cold-scan") return cold_scan(argv[2]);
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
  config.root = fs::absolute(argv[2]).lexically_normal();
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

  // Each side runs as a process of its own, so that its CPU time and peak memory are its own;
  // the two take turns, each going first in every other round.
  std::string self = fs::read_symlink("/proc/self/exe").string();
  fs::path tags = work / "ctags-tags";
  auto cold_index = [&](const fs::path& root, const fs::path& output) {
    fs::remove(shared_index_path(root));
    return run_measured({self, "--cold-scan", root.string()}, output);
  };
  auto ctags_run = [&] {
    return run_measured({"ctags", "-R", "-f", tags.string(), "-L", list.string()}, work / "ctags.txt");
  };
  Runs cold, ctags;
  int rounds = rounds_wanted();
  for (int round = 0; round < rounds; ++round) {
    if (round % 2 == 0) {
      cold.runs.push_back(cold_index(config.root, work / "cold.txt"));
      ctags.runs.push_back(ctags_run());
    } else {
      ctags.runs.push_back(ctags_run());
      cold.runs.push_back(cold_index(config.root, work / "cold.txt"));
    }
  }
  ScanStats cold_stats = read_stats(work / "cold.txt");
  std::uintmax_t index_bytes = fs::file_size(index_path);
  Measured again = run_measured({self, "--cold-scan", config.root.string()}, work / "again.txt");
  ScanStats again_stats = read_stats(work / "again.txt");

  fs::path doubled = doubled_corpus(work, config.root, files);
  Runs cold_doubled;
  for (int round = 0; round < std::min(rounds, 3); ++round) {
    cold_doubled.runs.push_back(cold_index(doubled, work / "doubled.txt"));
  }
  ScanStats doubled_stats = read_stats(work / "doubled.txt");
  fs::remove_all(doubled);

  if (cold.failed() || ctags.failed() || again.status != 0 || cold_doubled.failed()) {
    std::cerr << "a run failed\n";
  }

  std::cout << fmt::format("medians of {} rounds, cold index and ctags alternated\n", rounds);
  std::cout << fmt::format("{:<20}{:>8}{:>10}{:>12}{:>10}{:>10}{:>12}{:>9}\n", "", "files", "symbols", "bytes",
                           "wall s", "cpu s", "peak MiB", "threads");
  auto row = [&](std::string_view what, std::size_t count, std::size_t symbols, std::uintmax_t size, double seconds,
                 double cpu, double peak, int threads) {
    std::cout << fmt::format("{:<20}{:>8}{:>10}{:>12}{:>10.3f}{:>10.3f}{:>12.1f}{:>9}\n", what, count, symbols, size,
                             seconds, cpu, peak, threads);
  };
  row("cold index", cold_stats.file_count, cold_stats.symbol_count, bytes, cold.seconds(), cold.cpu(), cold.peak_mib(),
      cold.threads());
  row("ctags -R", files.size(), count_tags(tags), bytes, ctags.seconds(), ctags.cpu(), ctags.peak_mib(),
      ctags.threads());
  row("rescan, unchanged", again_stats.file_count, again_stats.symbol_count, bytes, again.seconds, again.cpu,
      again.peak_mib, again.threads);
  row("cold index, doubled", doubled_stats.file_count, doubled_stats.symbol_count, 2 * bytes, cold_doubled.seconds(),
      cold_doubled.cpu(), cold_doubled.peak_mib(), cold_doubled.threads());
  for (const Measured& run : cold.runs) {
    std::cout << fmt::format("  cold run: wall {:.3f} cpu {:.3f} peak {:.1f}\n", run.seconds, run.cpu, run.peak_mib);
  }
  for (const Measured& run : ctags.runs) {
    std::cout << fmt::format("  ctags run: wall {:.3f} cpu {:.3f} peak {:.1f}\n", run.seconds, run.cpu, run.peak_mib);
  }

  auto verdict = [](bool ok) { return ok ? "within target" : "ABOVE target"; };
  double tags_mib = fs::file_size(tags) / 1048576.0;
  double index_mib = index_bytes / 1048576.0;
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  double growth = cold_doubled.peak_mib() - cold.peak_mib();
  std::cout << fmt::format("cold index vs ctags -R: wall {:.2f}x ({} of 1.0x), cpu {:.2f}x ({} of 2.0x)\n",
                           cold.seconds() / ctags.seconds(), verdict(cold.seconds() <= ctags.seconds()),
                           cold.cpu() / ctags.cpu(), verdict(cold.cpu() <= 2 * ctags.cpu()));
  std::cout << fmt::format("cold index peak memory: {:.1f} MiB ({} of 100 MiB), {:.2f}x ctags\n", cold.peak_mib(),
                           verdict(cold.peak_mib() <= 100), cold.peak_mib() / ctags.peak_mib());
  std::cout << fmt::format("peak memory growth, corpus doubled: {:+.1f} MiB ({} of 20 MiB)\n", growth,
                           verdict(growth <= 20));
  std::cout << fmt::format("index file: {:.1f} MiB, ctags tags file {:.1f} MiB: {:.2f}x ({} of 1.5x)\n", index_mib,
                           tags_mib, index_mib / tags_mib, verdict(index_mib <= 1.5 * tags_mib));
  Payload payload = index_payload(index_path);
  std::cout << fmt::format(
      "index payload (keys and values in the record format): {:.1f} MiB (files {:.1f}, symbols_by_file {:.1f}, "
      "symbols_by_name {:.1f}): {:.2f}x the tags file\n",
      payload.total() / 1048576.0, payload.files / 1048576.0, payload.by_file / 1048576.0, payload.by_name / 1048576.0,
      payload.total() / 1048576.0 / tags_mib);
  std::cout << fmt::format("language server threads: at most {} on {} cores ({} of {})\n", cold.threads(), cores,
                           verdict(cold.threads() <= static_cast<int>(std::min(cores, 8u))), std::min(cores, 8u));
  std::cout << fmt::format("rescan vs cold index: {:.3f} ({} of 0.1)\n", again.seconds / cold.seconds(),
                           verdict(again.seconds < cold.seconds() / 10));
  if (cold_stats.file_count != files.size() || doubled_stats.file_count != 2 * files.size()) {
    std::cout << fmt::format("files not indexed: cold {}, doubled {}\n", files.size() - cold_stats.file_count,
                             2 * files.size() - doubled_stats.file_count);
  }

  std::string dump = dump_index(index_path);
  fs::path answers = work / "index-answers.txt";
  fs::path golden = work / "index-golden.txt";
  std::ofstream(answers, std::ios::binary) << dump;
  std::cout << fmt::format("index answers: {} ({} bytes, sha256 {})\n", answers.string(), dump.size(),
                           dump.empty() ? "unreadable" : text::sha256_hex(dump));
  if (dump.empty()) {
    std::cout << "golden comparison: the index could not be read\n";
  } else if (!fs::exists(golden)) {
    std::ofstream(golden, std::ios::binary) << dump;
    std::cout << fmt::format("golden comparison: {} written from this run\n", golden.string());
  } else {
    bool same = read_text(golden) == dump;
    std::cout << fmt::format("golden comparison: {}\n", same ? "identical" : "DIFFERENT (diff the two files)");
  }
  return 0;
}
