// The terminal toolkit's flush: a full 240 × 70 frame of styled cells (every cell a different
// 24-bit colour pair and modifiers, some wide characters), and the same frame again, which must
// write nothing. Reports the bytes written per flush. Target: a full flush under 2 ms at the
// median.
#include <benchmark/benchmark.h>

#include <string>

#include "tui/toolkit/buffer.hpp"
#include "tui/toolkit/render.hpp"

namespace {

using namespace vantrel::tui::toolkit;

Buffer styled_frame(std::uint8_t seed) {
  Buffer buffer(Rect{0, 0, 240, 70});
  for (std::uint16_t row = 0; row < 70; ++row) {
    for (std::uint16_t column = 0; column < 240; column += 2) {
      const Style style{.fg = Color::rgb(static_cast<std::uint8_t>(column + seed), static_cast<std::uint8_t>(row), 200),
                        .bg = Color::rgb(20, static_cast<std::uint8_t>(column), static_cast<std::uint8_t>(row + seed)),
                        .modifiers = static_cast<Modifiers>((column / 2 + row) % 16)};
      buffer.set_string(column, row, column % 40 == 0 ? "世" : "ab", style, 2);
    }
  }
  return buffer;
}

// Flushes `next` over `previous` and reports the bytes of one flush.
void flush(benchmark::State& state, const Buffer& previous, const Buffer& next) {
  std::string out;
  for (auto _ : state) {
    out.clear();
    render_diff(previous, next, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(out.size());
}

// Nothing on the screen yet: every cell is written.
void BM_FlushFullStyledFrame(benchmark::State& state) {
  flush(state, Buffer(), styled_frame(0));
}
BENCHMARK(BM_FlushFullStyledFrame)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);

// Every cell's colours differ from the frame before.
void BM_FlushChangedFrame(benchmark::State& state) {
  flush(state, styled_frame(0), styled_frame(1));
}
BENCHMARK(BM_FlushChangedFrame)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);

// The same frame again: nothing may be written.
void BM_FlushUnchangedFrame(benchmark::State& state) {
  const Buffer frame = styled_frame(0);
  std::string out;
  render_diff(frame, styled_frame(0), out);
  if (!out.empty()) state.SkipWithError("an unchanged frame wrote bytes");
  flush(state, frame, styled_frame(0));
}
BENCHMARK(BM_FlushUnchangedFrame)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
