// Throughput of the incremental transcript reader and record parser over one large transcript
// made of the real agent's lines: the streamer reads the whole backlog this way when it binds a
// long session.
//   transcript_read_bench <home directory> <transcript under <home>/.claude/projects>
// Prints the best of two runs in MB/s; the turn and signal counts go to standard error.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "session/transcript_reader.hpp"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: transcript_read_bench <home> <transcript>\n";
    return 2;
  }
  const std::filesystem::path home = argv[1];
  const std::filesystem::path path = argv[2];
  vantrel::session::IncrementalReadOptions options;
  options.home = [home] { return std::optional<std::filesystem::path>(home); };
  const double size = static_cast<double>(std::filesystem::file_size(path));
  double best = 0;
  for (int run = 0; run < 2; ++run) {
    vantrel::session::PendingSubagentTasks pending;
    const auto start = std::chrono::steady_clock::now();
    vantrel::Result<vantrel::session::IncrementalRead> read =
        vantrel::session::read_incremental(path, 0, pending, vantrel::session::TranscriptCapture::Standard, options);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!read) {
      std::cerr << "transcript_read_bench: " << read.error().message() << "\n";
      return 1;
    }
    if (read.value().offset != static_cast<std::uint64_t>(size)) {
      std::cerr << "transcript_read_bench: stopped at " << read.value().offset << " of " << size << " bytes\n";
      return 1;
    }
    std::cerr << read.value().turns.size() << " turns, " << read.value().signals.size() << " signals\n";
    const double rate = size / 1e6 / took.count();
    if (rate > best) best = rate;
  }
  std::printf("%.1f\n", best);
  return 0;
}
