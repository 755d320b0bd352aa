#pragma once
// The two ways into the full-screen interface. Both run the session's background side and the
// interface (run_async) on `runtime` and block the calling thread until it ends; they must not
// be called from one of the runtime's own threads.
//
//   auto [code, stats] = tui::run_with_session(std::move(context), runtime);   // throws AppError
//   std::int32_t code = tui::run_standalone(std::move(context), runtime);

#include <cstdint>

#include "runtime/runtime.hpp"
#include "tui/interface/launch_context.hpp"
#include "tui/interface/run_async.hpp"

namespace vantrel::tui {

// With a runtime of the caller's, or (runtime null) one built for the run and stopped after it;
// when that cannot be built: AppError Terminal. A failure of run_async comes back as AppError
// Terminal carrying its text; Cancelled passes through.
RunOutcome run_with_session(SessionLaunchContext context, runtime::Runtime* runtime, RunAsyncOptions options = {});

// The same, reduced to the agent's exit code.
std::int32_t run_standalone(SessionLaunchContext context, runtime::Runtime* runtime, RunAsyncOptions options = {});

}  // namespace vantrel::tui
