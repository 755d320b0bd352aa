#pragma once
// The session run's way into the full-screen interface: the launch's record turned into the
// interface's own (the agent's command line and environment, the service session, the client,
// the event buffer, the hook endpoint and the telemetry settings), the interface run on the
// session's runtime, and its outcome turned back into the exit code and the figures that the
// end-of-run summary shows.
//
//   seams.run_interface = [&](SessionLaunchContext& launch) { return run_session_interface(launch, lazy); };

#include "commands/code/launch_modes.hpp"
#include "commands/code_lsp/lsp_json.hpp"
#include "runtime/lazy_runtime.hpp"
#include "tui/interface/launch_context.hpp"
#include "tui/interface/run_async.hpp"

namespace vantrel::commands::code {

// What the session's finalisation gets from the launch: the organisation, the service session, the
// client, the working directory, the preparation's transcript streamer and event buffer. The
// interface completes it with what it makes itself (the telemetry state, the active-session cell,
// the session the figures are kept under).
session::shutdown_ops::ShutdownContext shutdown_context(const SessionLaunchContext& launch);

// The sidebar's language-server line for the launch state: none when the integration is off,
// "plugin off", "failed" when the session's server is not running, else "active" (with the
// index's file count when the index could be read).
tui::LspStatus sidebar_lsp_status(const code_lsp::LspLaunchState& state);

// The interface's record for `launch`; with a service session it carries the finalisation's
// context, so that the interface ends the service session when the agent ends. The preparation and the service session,
// when given, are only read: the hook endpoint stays the preparation's and must outlive the interface.
tui::SessionLaunchContext interface_context(const SessionLaunchContext& launch);

// The exit code, and the elapsed time, the token total and the cost when the session kept figures.
InterfaceOutcome interface_outcome(const tui::RunOutcome& outcome);

// Runs the interface for `launch` on the runtime its preparation runs on (else `runtime`'s) and
// blocks until it ends. With a service session the outcome says what the session's finalisation
// could not deliver (nothing ended when it did not complete). Throws AppError (Terminal when the interface cannot run).
// `options` is for tests (an injected interface thread, a clock); the defaults run the real interface.
InterfaceOutcome run_session_interface(SessionLaunchContext& launch, runtime::LazyRuntime& runtime,
                                       tui::RunAsyncOptions options = {});

}  // namespace vantrel::commands::code
