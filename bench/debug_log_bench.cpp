// The cost of a debug-log call while logging is off: callers log freely on hot paths, so it
// must stay at one atomic read (no clock, no lock, no formatting).
#include <benchmark/benchmark.h>

#include "output/debug_log.hpp"

namespace {

void BM_DebugLogOff(benchmark::State& state) {
  for (auto _ : state) vantrel::output::debug_log("BENCH", "a message that is never written");
}
BENCHMARK(BM_DebugLogOff);

void BM_DebugLogOffFormatted(benchmark::State& state) {
  int value = 42;
  for (auto _ : state) vantrel::output::debug_log("BENCH", "value {} of {}", value, "something");
}
BENCHMARK(BM_DebugLogOffFormatted);

}  // namespace

BENCHMARK_MAIN();
