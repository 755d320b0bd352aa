// One whole frame of the interface drawn with ui::draw into the cell buffer: a 200 × 60 terminal
// whose agent pane is full of coloured agent text (every row several spans of indexed and 24-bit
// colours, bold and reversed runs). The agent is a script that only sleeps; its screen is fed
// directly. Target: under 2 ms at the median.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tui/app/app.hpp"
#include "tui/ui/draw.hpp"

namespace {

using namespace vantrel::tui;

std::string coloured_screen(int rows, int columns) {
  std::string bytes = "\x1b[H";
  for (int row = 0; row < rows; ++row) {
    std::string line;
    for (int column = 0; column + 12 <= columns; column += 12) {
      const int n = row * 7 + column;
      line += "\x1b[38;2;" + std::to_string(n % 256) + ";" + std::to_string((n * 3) % 256) + ";180m";
      line += (n % 3 == 0) ? "\x1b[1m" : (n % 5 == 0 ? "\x1b[7m" : "\x1b[22;27m");
      line += "\x1b[4" + std::to_string(n % 8) + "mfn code(" + std::to_string(n % 10) + ") ";
    }
    bytes += line + "\x1b[0m";
    if (row + 1 < rows) bytes += "\r\n";
  }
  return bytes;
}

void BM_DrawFullFrame(benchmark::State& state) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("vantrel-draw-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "claude") << "#!/bin/sh\nexec sleep 600\n";
  std::filesystem::permissions(dir / "claude", std::filesystem::perms::owner_all);
  App app({.clock = {}, .working_directory = dir, .git_status = [](const std::filesystem::path&) {
             return GitStatusSnapshot{};
           }});
  app.agent_launch.env["PATH"] = dir.string() + ":" + std::getenv("PATH");
  app.spawn_agent(162, 56);  // 200 × 60 with the wide sidebar: pane 164 × 58
  app.pty->feed_screen(coloured_screen(56, 162));
  toolkit::Buffer buffer(toolkit::Rect{0, 0, 200, 60});
  for (auto _ : state) {
    buffer.reset();
    toolkit::Frame frame{buffer};
    ui::draw(frame, app);
    benchmark::DoNotOptimize(buffer.cells().data());
  }
  app.pty->kill();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_DrawFullFrame)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
