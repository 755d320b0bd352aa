// Throughput of reading past transcripts for `sessions import`: the scan of a projects root and
// the streamed parse of every transcript found, the work of a bulk import before its uploads.
//   transcript_import_bench <projects root>
// Prints "<MB/s> <files> <conversations>" for the best of three runs (MB of transcript bytes).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "commands/sessions/transcript_import.hpp"

namespace session_import = vantrel::commands::sessions::session_import;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: transcript_import_bench <projects root>\n";
    return 2;
  }
  double best = 0;
  std::uint64_t files = 0;
  std::uint64_t conversations = 0;
  for (int run = 0; run < 3; ++run) {
    const auto start = std::chrono::steady_clock::now();
    const session_import::TranscriptScan scan = session_import::scan_transcripts(argv[1], std::nullopt);
    std::uint64_t bytes = 0;
    conversations = 0;
    for (const session_import::ProjectTranscripts& project : scan.projects) {
      for (const std::filesystem::path& file : project.files) {
        bytes += std::filesystem::file_size(file);
        if (session_import::parse_transcript_file(file)) ++conversations;
      }
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    files = scan.total_files;
    const double rate = static_cast<double>(bytes) / 1e6 / took.count();
    if (rate > best) best = rate;
  }
  if (files == 0 || conversations != files) {
    std::cerr << "transcript_import_bench: " << conversations << " of " << files << " transcripts parsed\n";
    return 1;
  }
  std::printf("%.1f %llu %llu\n", best, static_cast<unsigned long long>(files),
              static_cast<unsigned long long>(conversations));
  return 0;
}
