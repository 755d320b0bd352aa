#pragma once
// The session run's way into the full-screen interface: what the service session and the launch
// preparation add to the interface's record (the service session, the finalisation's context,
// the event buffer, the hook endpoint and the telemetry settings), the interface run on the
// session's runtime, and its outcome turned back into the exit code and the figures that the
// end-of-run summary shows.
//
//   seams.run_interface = [&](InterfaceLaunch& launch) { return run_session_interface(launch, lazy); };

#include "commands/code/launch_modes.hpp"
#include "commands/code_lsp/lsp_json.hpp"
#include "runtime/lazy_runtime.hpp"
#include "tui/interface/launch_context.hpp"
#include "tui/interface/run_async.hpp"

namespace vantrel::commands::code {

// What the session's finalisation gets from the launch: the organisation and the client of
// `context`, the service session, the working directory, the preparation's transcript streamer
// and event buffer. The interface completes it with what it makes itself (the telemetry state,
// the active-session cell, the session the figures are kept under).
session::shutdown_ops::ShutdownContext shutdown_context(const tui::SessionLaunchContext& context,
                                                        const StartedSession& session,
                                                        const LaunchPreparation* preparation);

// The sidebar's language-server line for the launch state: none when the integration is off,
// "plugin off", "failed" when the session's server is not running, else "active" (with the
// index's file count when the index could be read).
tui::LspStatus sidebar_lsp_status(const code_lsp::LspLaunchState& state);

// The service session's share of the interface's record (its organisation and client already
// set): the session as requests name it, the dashboard address, the plan, the place in its
// thread, the telemetry settings and the finalisation's context, so that the interface ends the
// service session when the agent ends. Nothing when the service gave no session id. The
// preparation, when given, is only read.
void add_service_session(tui::SessionLaunchContext& context, const StartedSession& session,
                         const LaunchPreparation* preparation);

// The preparation's share of the interface's record: the agent's version, the event buffer, the
// hook endpoint (which stays the preparation's and must outlive the interface) and the convention
// challenges.
void add_preparation(tui::SessionLaunchContext& context, const LaunchPreparation& preparation);

// The exit code, and the elapsed time, the token total and the cost when the session kept figures.
InterfaceOutcome interface_outcome(const tui::RunOutcome& outcome);

// Runs the interface for `launch` on the runtime its preparation runs on (else `runtime`'s) and
// blocks until it ends. With a service session the outcome says what the session's finalisation
// could not deliver (nothing ended when it did not complete). Throws AppError (Terminal when the
// interface cannot run). `options` is for tests (an injected interface thread, a clock); the
// defaults run the real interface.
InterfaceOutcome run_session_interface(InterfaceLaunch& launch, runtime::LazyRuntime& runtime,
                                       tui::RunAsyncOptions options = {});

}  // namespace vantrel::commands::code
