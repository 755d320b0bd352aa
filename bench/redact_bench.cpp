// Throughput of the secret scrubber over one large text (real agent transcript lines with
// planted credentials): the gateway and the transcript upload pass megabytes through it.
//   redact_bench <corpus file> [<output file>]
// Prints the best of three runs in MB/s; with an output file, writes the redacted text there.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "redact/redact_secrets.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: redact_bench <corpus file> [<output file>]\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string text = buffer.str();
  if (text.empty()) {
    std::cerr << "redact_bench: empty corpus " << argv[1] << "\n";
    return 2;
  }
  vantrel::redact::redact_secrets("warm up the rule table");
  std::string redacted;
  double best = 0;
  for (int run = 0; run < 3; ++run) {
    const auto start = std::chrono::steady_clock::now();
    redacted = vantrel::redact::redact_secrets(text);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    const double rate = static_cast<double>(text.size()) / 1e6 / took.count();
    if (rate > best) best = rate;
  }
  if (argc > 2) std::ofstream(argv[2], std::ios::binary) << redacted;
  std::printf("%.1f\n", best);
  return 0;
}
