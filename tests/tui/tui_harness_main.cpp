// Test-only: the interface's terminal lifecycle with a small loop in place of the event loop.
// It takes the terminal over as the interface does, draws a probe frame (a framed pane titled
// " vantrel " with "tui harness" and "press q to quit" in its middle) and waits for q, then gives
// the terminal back and exits 0.
//
//   tui_harness [--no-title] [--throw]
//
// --throw makes the loop fail after its first frame with an exception ("harness failure"): the
// crash path (restore, "[PANIC] harness failure" on standard error, exit status 70). SIGTERM or
// SIGHUP end the loop with 128 + the signal, the terminal restored.

#include <unistd.h>

#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string_view>

#include "runtime/runtime.hpp"
#include "session/telemetry_handle.hpp"
#include "tui/interface/run_tui.hpp"
#include "tui/interface/termination.hpp"
#include "tui/toolkit/input.hpp"
#include "tui/toolkit/widgets.hpp"

using namespace vantrel;

int main(int argc, char** argv) {
  bool fail = false;
  tui::SessionLaunchContext context;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--no-title")
      context.no_title = true;
    else if (argument == "--throw")
      fail = true;
    else {
      std::cerr << "tui_harness: unknown argument " << argument << "\n";
      return 2;
    }
  }
  runtime::Runtime rt({.io_threads = 1, .blocking_threads = 1});
  session::TelemetryHandle telemetry = session::TelemetryHandle::create(rt);
  tui::TuiOptions options{.runtime = &rt};
  options.report_crash = [](const std::string& message) { std::cerr << "reported: " << message << "\n"; };
  options.event_loop = [fail](tui::toolkit::Terminal& terminal, tui::InterfaceSetup& setup) -> std::uint32_t {
    tui::toolkit::InputReader input(setup.io.input_fd, setup.io.output_fd);
    const auto draw = [&] {
      terminal.draw([](tui::toolkit::Frame& frame) {
        const tui::toolkit::Line title(" vantrel ");
        const tui::toolkit::Rect inner = tui::toolkit::draw_block(frame.buffer, frame.area(), {.title = title});
        const std::uint16_t top =
            inner.height > 2 ? static_cast<std::uint16_t>(inner.y + inner.height / 2 - 1) : inner.y;
        tui::toolkit::draw_paragraph(frame.buffer, tui::toolkit::Rect{inner.x, top, inner.width, 2},
                                     {tui::toolkit::Line("tui harness"), tui::toolkit::Line("press q to quit")},
                                     tui::toolkit::Alignment::Center);
      });
    };
    draw();
    if (fail) throw std::runtime_error("harness failure");
    while (true) {
      if (const std::optional<int> signal = tui::termination_requested())
        return 128u + static_cast<std::uint32_t>(*signal);
      if (!input.poll(std::chrono::milliseconds(20))) {
        if (input.ended()) return 1;
        continue;
      }
      std::optional<tui::toolkit::Event> event = input.read();
      if (!event) return 1;
      if (const auto* key = std::get_if<tui::toolkit::KeyEvent>(&*event)) {
        if (key->code == tui::toolkit::KeyCode::Char && key->character == U'q') return 0;
      }
      draw();
    }
  };
  try {
    const std::uint32_t code = tui::run_tui(context, std::move(telemetry), "http://127.0.0.1:0", options);
    rt.stop();
    return static_cast<int>(code);
  } catch (const std::exception& error) {
    rt.stop();
    return 70;
  }
}
