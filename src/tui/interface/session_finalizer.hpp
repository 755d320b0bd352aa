#pragma once
// The session's finalisation as the interface runs it: on the finalisation thread, with a
// single-threaded runtime of its own, shutdown_ops::finalize_session over the launch's
// finalisation context, its progress steps passed to the interface. It runs once per session:
// in the Exit mode of the event loop, or, when the interface failed before that (the terminal
// could not be taken, the loop could not be set up), after the failure.
//
//   setup.finalizer = tui::claimed(tui::session_finalizer(std::move(shutdown_context)), claim);
//   ...
//   if (claim->take()) tui::finalise_after_failure(tui::session_finalizer(context), 1);

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "session/shutdown_ops.hpp"
#include "tui/interface/event_loop.hpp"

namespace vantrel::tui {

Finalizer session_finalizer(session::shutdown_ops::ShutdownContext context);

// Whether the session's finalisation has been started, by whichever path came first.
class FinalisationClaim {
 public:
  // True for the first caller only.
  bool take() noexcept { return !taken_.exchange(true); }
  bool taken() const noexcept { return taken_.load(); }

 private:
  std::atomic<bool> taken_{false};
};

// `finalizer` when it takes `claim`; when the claim was already taken it only reports its last
// step, so the session is never finalised twice.
Finalizer claimed(Finalizer finalizer, std::shared_ptr<FinalisationClaim> claim);

struct FailureFinalisation {
  std::chrono::seconds limit{15};  // the wait ends once more whole seconds than this passed
  std::function<std::chrono::steady_clock::time_point()> clock;  // empty: the steady clock
  std::chrono::milliseconds pause{50};                           // between two looks
};

// The finalisation after a failure of the interface: `finalizer` with `exit_code` on a thread of
// its own, waited for until its last step or until the limit has passed; then
// "[shutdown] timeout after {limit}s, forcing exit" is logged and the thread is left to end by
// itself, as in the Exit mode. True when the finalisation completed. Never throws.
bool finalise_after_failure(const Finalizer& finalizer, std::uint32_t exit_code, const FailureFinalisation& wait = {});

}  // namespace vantrel::tui
