/*
 * Wraps the session's finalisation in callables that the interface can run, and runs one after a
 * failure with a bounded wait. session_finalizer does the work, claimed makes sure that one path
 * does it, and finalise_after_failure runs a finalizer on a thread and follows its progress steps.
 * The last progress step is the shared signal that ends a wait.
 */
#include "tui/interface/session_finalizer.hpp"

#include <fmt/format.h>

#include <thread>

#include "output/debug_log.hpp"
#include "runtime/runtime.hpp"

namespace vantrel::tui {

// Blocks the calling thread until the finalisation is through. The runtime is created per call, so
// the work doesn't depend on the interface's runtime still running.
Finalizer session_finalizer(session::shutdown_ops::ShutdownContext context) {
  return [context = std::move(context)](ProgressSender progress, std::uint32_t exit_code) {
    runtime::Runtime runtime({.io_threads = 1, .blocking_threads = 2});
    runtime.block_on(session::shutdown_ops::finalize_session(
        runtime, context, [progress](std::uint8_t step) { progress.send(step); }, exit_code));
    runtime.stop();
  };
}

// `claim` must not be null. It stays taken even when `finalizer` throws, so a failed finalisation
// isn't tried again by the other path.
Finalizer claimed(Finalizer finalizer, std::shared_ptr<FinalisationClaim> claim) {
  return
      [finalizer = std::move(finalizer), claim = std::move(claim)](ProgressSender progress, std::uint32_t exit_code) {
        if (claim->take()) {
          finalizer(progress, exit_code);
        } else {
          progress.send(last_progress_step);
        }
      };
}

bool finalise_after_failure(const Finalizer& finalizer, std::uint32_t exit_code, const FailureFinalisation& wait) {
  using std::chrono::steady_clock;
  const auto now = [&wait] { return wait.clock ? wait.clock() : steady_clock::now(); };
  try {
    auto [sender, receiver] = progress_channel();
    // Captures copies, not references: after a timeout the thread is detached and may outlive this
    // call and its arguments.
    std::thread thread([finalizer, sender = sender, exit_code] {
      try {
        finalizer(sender, exit_code);
      } catch (const std::exception& error) {
        // A failed finalisation still ends the wait.
        output::debug_logger::log_error("shutdown",
                                        fmt::format("finalisation after a failure failed: {}", error.what()));
      } catch (...) {
        output::debug_logger::log_error("shutdown", "finalisation after a failure failed: unknown error");
      }
      // Sent after success and failure alike, so the waiting side needn't sit out the limit when
      // the finalizer throws.
      sender.send(last_progress_step);
    });
    const steady_clock::time_point started = now();
    while (true) {
      // Empties the queue on each look, so a last step waiting behind earlier ones is seen without
      // another pause.
      bool completed = false;
      while (const std::optional<std::uint8_t> step = receiver.try_receive()) completed |= *step >= last_progress_step;
      if (completed) {
        thread.join();
        return true;
      }
      const steady_clock::time_point at = now();
      // Whole seconds are compared, cut off: with a limit of 15, 15.9 s counts as 15 and the wait
      // goes on, and it ends at the first look from 16 s on.
      if (at > started && std::chrono::duration_cast<std::chrono::seconds>(at - started) > wait.limit) {
        output::debug_logger::log_error("shutdown", fmt::format("timeout after {}s, forcing exit", wait.limit.count()));
        thread.detach();
        return false;
      }
      std::this_thread::sleep_for(wait.pause);
    }
  } catch (const std::exception& error) {
    output::debug_logger::log_error("shutdown", fmt::format("finalisation after a failure: {}", error.what()));
  } catch (...) {
    output::debug_logger::log_error("shutdown", "finalisation after a failure: unknown error");
  }
  return false;
}

}  // namespace vantrel::tui
