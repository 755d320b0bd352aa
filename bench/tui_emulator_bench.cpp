// The agent's screen fed a flood of output: 100,000 coloured lines (those bench/tui_cpu_bench.sh
// has its stand-in agent write, with the terminal's CR before each LF) into a 46 × 158 emulator,
// in the 4 KiB pieces the pseudo-terminal's reader hands over. The emulator's share of the
// interface's processor time under a flood; run it under `perf record` to see where it goes.
#include <benchmark/benchmark.h>

#include <string>

#include "tui/pty/emulator.hpp"

namespace {

std::string flood(int lines) {
  std::string out;
  for (int i = 1; i <= lines; ++i) {
    out += "\x1b[3" + std::to_string(i % 8) + "m";
    const std::string number = std::to_string(i);
    out += std::string(6 - std::min<std::size_t>(6, number.size()), ' ') + number + " ";
    out += "\x1b[1;4" + std::to_string((i + 3) % 8) + "m coloured \x1b[0;38;5;" + std::to_string(i % 256) +
           "m text of a line of output\x1b[0m\r\n";
  }
  return out;
}

void BM_EmulatorFlood(benchmark::State& state) {
  static const std::string bytes = flood(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    vantrel::tui::pty::Emulator screen(46, 158);
    for (std::size_t at = 0; at < bytes.size(); at += 4096) {
      screen.process(std::string_view(bytes).substr(at, 4096));
    }
    benchmark::DoNotOptimize(screen.cursor());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_EmulatorFlood)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
