#pragma once
// The interface's loop, on the interface's own thread: sizes the agent's pane and starts the
// agent, then every pass (10 ms when idle) follows the agent's output, refreshes the git state
// (at most every 2 s), writes queued input, draws one frame and routes at most one terminal
// event: keys through handle_key (the interface's own keys) and the rest to the agent (encode_key);
// clipboard requests are written between frames; pastes through the App's queue, resizes to the layout
// and the agent's terminal. When the agent ends (or quitting is confirmed) it switches to the Exit
// mode and runs the finalisation on a thread of its own while the frame shows its progress, for
// at most 15 whole seconds; Control+Q there ends the wait at once.
//
//   std::uint32_t code = tui::event_loop(terminal, input, app, {.finalizer = finalize});
//
// A failure (AppError, also one that keeps the agent from starting) ends the loop with that error;
// the finalisation still runs first (within the same 15 s), so the service session is ended, as
// an error: with the agent's exit code when it ended with one, else 1. SIGTERM and SIGHUP
// (termination.hpp) end the agent; the loop then finalises as for any end and gives 128 + the
// signal.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "session/event_buffer.hpp"
#include "tui/app/app.hpp"
#include "tui/app/shutdown_progress.hpp"
#include "tui/toolkit/input.hpp"
#include "tui/toolkit/terminal.hpp"

namespace vantrel::tui {

// The session's finalisation, run on its own thread: reports its steps (6 last) through
// `progress`. Owns what it needs; it may outlive the loop (after Control+Q or the time limit).
using Finalizer = std::function<void(ProgressSender progress, std::uint32_t exit_code)>;

// The agent's process-metrics collector, run on its own thread until `stop` is set or the
// process is gone.
using MetricsCollector =
    std::function<void(std::optional<std::string> agent_version, std::uint32_t pid,
                       std::shared_ptr<std::atomic<bool>> stop, session::EventBufferHandle event_buffer)>;

struct EventLoopInputs {
  std::optional<std::string> agent_version;
  // The finalisation; none: the loop ends when the agent ends.
  std::optional<Finalizer> finalizer;
  std::optional<session::EventBufferHandle> event_buffer;
};

struct EventLoopOptions {
  MetricsCollector collector;  // empty: no collector
  std::chrono::milliseconds exit_pass_pause{50};
  std::chrono::seconds finalisation_limit{15};  // the wait ends once more whole seconds than this passed
};

// Whether a paste at `now` is accepted after the one accepted at `last`: 300 whole milliseconds
// later at least (a clock that reads earlier rejects it).
bool paste_interval_passed(std::optional<std::chrono::steady_clock::time_point> last,
                           std::chrono::steady_clock::time_point now);

std::uint32_t event_loop(toolkit::Terminal& terminal, toolkit::InputReader& input, App& app, EventLoopInputs inputs,
                         const EventLoopOptions& options = {});

}  // namespace vantrel::tui
