#pragma once
// The interface's loop, on the interface's own thread: sizes the agent's pane and starts the
// agent, then every pass follows the agent's output, refreshes the git state (at most every 2 s),
// writes queued input, draws a frame when something changed and routes at most one terminal
// event: keys through handle_key (the interface's own keys) and the rest to the agent (encode_key);
// mouse reports through handle_mouse; clipboard requests are written between frames; pastes
// through the App's queue, resizes to the layout and the agent's terminal. Between passes it
// sleeps until the terminal's input, the agent's output or the next timed change of the picture
// (the session clock's next second, a moving animation, a label that goes) wakes it: an idle
// screen costs one frame a second. When the agent ends (or quitting is confirmed) it switches to the Exit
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

// What the loop did, counted for the idle-cost check: the frames it drew and the times it went
// to sleep waiting for something to happen.
struct LoopCounters {
  std::atomic<std::uint64_t> draws{0};
  std::atomic<std::uint64_t> waits{0};
};

struct EventLoopOptions {
  MetricsCollector collector;  // empty: no collector
  std::chrono::milliseconds exit_pass_pause{50};
  std::chrono::seconds finalisation_limit{15};  // the wait ends once more whole seconds than this passed
  // The agent's output is drawn at most once per interval (input and other changes at once).
  std::chrono::milliseconds frame_interval{33};
  // Agent output that keeps coming is taken at most once per batch interval (input at once).
  std::chrono::milliseconds output_batch{4};
  // The step of the animations while they move (the spinner's frame).
  std::chrono::milliseconds animation_step{80};
  // The longest the loop sleeps without looking again.
  std::chrono::milliseconds longest_wait{1000};
  std::shared_ptr<LoopCounters> counters;  // none: not counted
};

std::uint32_t event_loop(toolkit::Terminal& terminal, toolkit::InputReader& input, App& app, EventLoopInputs inputs,
                         const EventLoopOptions& options = {});

}  // namespace vantrel::tui
