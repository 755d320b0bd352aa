// Latency of the language server's queries on a large index, as a client sees it: requests
// framed over a loopback connection to the TCP server, answers read back whole.
//
//   lsp_bench <workspace>
//
// The workspace's index is expected to exist (index_bench builds it); the server's own scan at
// "initialize" then finds every file unchanged. Requests come from the corpus itself: symbol
// names listed by textDocument/documentSymbol for a sample of files, their prefixes as
// workspace/symbol queries, and the places in those files where such names are used as
// definition positions.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "../tests/lsp/lsp_test_client.hpp"
#include "lsp/documents/document_paths.hpp"
#include "lsp/documents/file_uri.hpp"
#include "lsp/index/workspace_scan.hpp"
#include "lsp/server/lsp_server.hpp"
#include "lsp/storage/database.hpp"
#include "lsp/storage/index_paths.hpp"
#include "runtime/runtime.hpp"

namespace fs = std::filesystem;
using namespace vantrel;
using namespace vantrel::lsp;
using lsp::testing::Json;
using lsp::testing::TestLspClient;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t sampled_files = 200;
constexpr std::size_t uses_per_file = 5;
constexpr double target_ms = 5.0;

struct Position {
  std::string uri;
  int line = 0;
  int character = 0;  // UTF-16 units
};

struct Workload {
  std::vector<std::string> queries;
  std::vector<Position> positions;
};

// Every `step`-th item, so that the sample spreads over the whole list.
template <typename T>
std::vector<T> spread(const std::vector<T>& items, std::size_t count) {
  std::vector<T> chosen;
  std::size_t step = std::max<std::size_t>(1, items.size() / std::max<std::size_t>(count, 1));
  for (std::size_t i = 0; i < items.size() && chosen.size() < count; i += step) chosen.push_back(items[i]);
  return chosen;
}

bool identifier_start(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool identifier_part(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

int utf16_length(std::string_view text) {
  int units = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

// Up to `limit` places in `text` where one of `names` is written as a whole identifier.
std::vector<Position> uses_of(const std::set<std::string>& names, const std::string& uri, const std::string& text,
                              std::size_t limit) {
  std::vector<Position> found;
  int line = 0;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < text.size() && found.size() < limit;) {
    if (text[i] == '\n') {
      ++line;
      line_start = ++i;
      continue;
    }
    if (!identifier_start(text[i]) || (i > 0 && identifier_part(text[i - 1]))) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && identifier_part(text[end])) ++end;
    if (names.contains(text.substr(i, end - i))) {
      int column = utf16_length(std::string_view(text).substr(line_start, i - line_start));
      found.push_back({uri, line, column + 1});
    }
    i = end;
  }
  return found;
}

Workload build_workload(TestLspClient& client, const fs::path& root) {
  IndexConfig config;
  config.root = root;
  std::vector<fs::path> files = spread(collect_workspace_files(config), sampled_files);
  std::set<std::string> names;
  for (const fs::path& file : files) {
    Json symbols =
        client.request("textDocument/documentSymbol", {{"textDocument", {{"uri", *path_to_file_uri(file)}}}});
    if (!symbols.is_array()) continue;
    for (const Json& symbol : symbols) names.insert(symbol["name"].get<std::string>());
  }
  Workload workload;
  for (const std::string& name : spread(std::vector<std::string>(names.begin(), names.end()), 300)) {
    workload.queries.push_back(name.substr(0, 3 + workload.queries.size() % 4));
  }
  for (const fs::path& file : files) {
    auto text = read_document(file);
    if (!text) continue;
    auto uses = uses_of(names, *path_to_file_uri(file), text.value(), uses_per_file);
    workload.positions.insert(workload.positions.end(), uses.begin(), uses.end());
  }
  return workload;
}

struct Latencies {
  std::vector<double> ms;
  std::size_t answered = 0;  // answers with at least one result
  std::size_t results = 0;

  void report(std::string_view method) {
    std::sort(ms.begin(), ms.end());
    auto at = [&](double share) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(share * ms.size()))]; };
    double median = at(0.5);
    std::cout << fmt::format(
        "{:<24}{:>6} requests  median {:>7.3f} ms  p90 {:>7.3f} ms  max {:>7.3f} ms  "
        "{} with results ({:.1f} each)  {}\n",
        method, ms.size(), median, at(0.9), ms.back(), answered,
        answered ? static_cast<double>(results) / answered : 0.0,
        median < target_ms ? "within target" : "ABOVE target of 5 ms");
  }
};

template <typename Request>
Latencies measure(std::size_t count, Request request) {
  Latencies latencies;
  for (std::size_t i = 0; i < count; ++i) {
    Clock::time_point start = Clock::now();
    Json answer = request(i);
    latencies.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    std::size_t results = answer.is_array() ? answer.size() : answer.is_null() ? 0 : 1;
    latencies.answered += results > 0;
    latencies.results += results;
  }
  return latencies;
}

// The index's size, read before the server takes the file.
void print_index_size(const fs::path& root) {
  auto database = Database::open(shared_index_path(root));
  if (!database) {
    std::cerr << "cannot open the index: " << database.error().message() << "\n";
    std::exit(1);
  }
  std::size_t files = database.value().list_files().value().size();
  std::size_t symbols = database.value().all_symbols("", static_cast<std::size_t>(-1)).value().size();
  std::cout << fmt::format("index: {} files, {} symbols\n", files, symbols);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: lsp_bench <workspace>\n";
    return 2;
  }
  fs::path root = fs::absolute(argv[1]).lexically_normal();
  print_index_size(root);

  runtime::Runtime runtime;
  LspServerHandle server(runtime);
  if (auto started = start_tcp(server, 0); !started) {
    std::cerr << started.error().message() << "\n";
    return 1;
  }
  TestLspClient client = TestLspClient::connect_tcp(server.port());
  client.initialize(*path_to_file_uri(root));
  std::cout << client.wait_for_log("Indexed ", std::chrono::minutes(10))["params"]["message"].get<std::string>()
            << " (the server's own scan at initialize)\n";

  Workload workload = build_workload(client, root);
  auto symbol_search = [&](std::size_t i) {
    return client.request("workspace/symbol", {{"query", workload.queries[i % workload.queries.size()]}});
  };
  auto definition = [&](std::size_t i) {
    const Position& at = workload.positions[i % workload.positions.size()];
    return client.request("textDocument/definition", {{"textDocument", {{"uri", at.uri}}},
                                                      {"position", {{"line", at.line}, {"character", at.character}}}});
  };
  measure(20, symbol_search);  // warm-up
  measure(20, definition);
  measure(workload.queries.size(), symbol_search).report("workspace/symbol");
  measure(workload.positions.size(), definition).report("textDocument/definition");
  return 0;
}
