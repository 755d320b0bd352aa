#include "tui/interface/session_finalizer.hpp"

#include "runtime/runtime.hpp"

namespace vantrel::tui {

Finalizer session_finalizer(session::shutdown_ops::ShutdownContext context) {
  return [context = std::move(context)](ProgressSender progress, std::uint32_t exit_code) {
    runtime::Runtime runtime({.io_threads = 1, .blocking_threads = 2});
    runtime.block_on(session::shutdown_ops::finalize_session(
        runtime, context, [progress](std::uint8_t step) { progress.send(step); }, exit_code));
    runtime.stop();
  };
}

}  // namespace vantrel::tui
