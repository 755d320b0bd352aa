#pragma once
// The background side of a session under the interface: the local OTLP receiver, the shared cells
// the interface shows, the plan monitor and the session's periodic tasks; then the interface
// itself on a blocking thread; then the tasks stopped in a fixed order and the session's figures.
//
//   tui::RunOutcome outcome = rt.block_on(tui::run_async(rt, std::move(context)));
//   // outcome.exit_code, outcome.stats (present with a telemetry configuration)
//
// Which periodic tasks start:
//   token_refresh     the context has both the AuthManager and the ApiClient;
//   plan_sync         the telemetry configuration asks for plans and the plan monitor started;
//   telemetry_update  the configuration has org_id and a service session id (the active-session
//                     cell, starting with that id, is made only then) and the context has the
//                     ApiClient;
//   blueprint_poll    an organisation (the context's, else the configuration's) and the context's
//                     project id are known and the context has the ApiClient;
//   sidebar_refresh   the context has the event buffer or the challenge tracker (the sidebar's
//                     counters and challenge cells are made for what it has).
// A finalisation context in the launch's record is completed here with what only this run makes:
// the telemetry state, the active-session cell (when made) and the telemetry configuration's
// session id for the figures; members the launch already set are kept.
// When the interface returns they are cancelled in that order, each logged under TUI as
// "{name}: background task stopped"; when it fails they are left to end with the runtime.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "session/convention_check.hpp"
#include "session/plan_monitor.hpp"
#include "session/shutdown_ops.hpp"
#include "session/telemetry_handle.hpp"
#include "tui/interface/launch_context.hpp"
#include "tui/interface/run_tui.hpp"

namespace vantrel::tui {

struct RunOutcome {
  std::int32_t exit_code = 0;
  std::optional<session::shutdown_ops::SessionStats> stats;
};

// What each periodic task gets.
struct TokenRefreshInputs {
  std::shared_ptr<services::AuthManager> auth;
  std::shared_ptr<services::ApiClient> client;
};
struct PlanSyncInputs {
  session::PlanReceiver plans;
  std::shared_ptr<ActivePlanCell> active_plan;
  std::shared_ptr<services::ApiClient> client;
  std::optional<std::string> org_id;
  std::string service_session_id;
};
struct TelemetryUpdateInputs {
  std::string org_id;
  std::shared_ptr<session::ActiveSessionCell> active_session;
  std::shared_ptr<session::SharedTelemetry> telemetry;
  std::shared_ptr<services::ApiClient> client;
  std::optional<session::EventBufferHandle> event_buffer;
};
struct BlueprintPollInputs {
  std::string org_id;
  std::string project_id;
  std::shared_ptr<services::ApiClient> client;
  std::shared_ptr<ActiveBlueprintCell> active_blueprint;
};
// Each source with the cell it fills; a source without its cell is not read.
struct SidebarRefreshInputs {
  std::optional<session::EventBufferHandle> event_buffer;
  std::shared_ptr<SessionCountersCell> counters;
  std::shared_ptr<session::ChallengeTracker> challenge_tracker;
  std::shared_ptr<ChallengeCell> challenges;
};

// The bodies of the periodic tasks; an empty one is the standard task (background_tasks.hpp).
struct BackgroundTaskBodies {
  std::function<runtime::Task<void>(TokenRefreshInputs)> token_refresh;
  std::function<runtime::Task<void>(PlanSyncInputs)> plan_sync;
  std::function<runtime::Task<void>(TelemetryUpdateInputs)> telemetry_update;
  std::function<runtime::Task<void>(BlueprintPollInputs)> blueprint_poll;
  std::function<runtime::Task<void>(SidebarRefreshInputs)> sidebar_refresh;
};

// The interface thread's body: the context, the telemetry handle (whose receiver stops when it
// is dropped) and the receiver's endpoint.
using InterfaceRun =
    std::function<std::uint32_t(SessionLaunchContext&, session::TelemetryHandle, const std::string& endpoint)>;

struct RunAsyncOptions {
  InterfaceRun run_interface;  // empty: run_tui with the process's terminal
  BackgroundTaskBodies tasks;
  session::ReceiverOptions receiver;
  // Where the session's time is read; empty: the system clock.
  std::function<std::chrono::system_clock::time_point()> clock;
  // The plan monitor's home; empty: the process's.
  session::HomeLookup home;
};

// Throws AppError: the receiver could not listen, or the interface failed (its own error, or
// an Other error naming the interface thread's crash). With a finalisation context, a failure
// before the interface's loop finalised the session finalises it first (session_finalizer.hpp:
// exit code 1, so the service session ends as an error; at most 15 s).
runtime::Task<RunOutcome> run_async(runtime::Runtime& rt, SessionLaunchContext context, RunAsyncOptions options = {});

}  // namespace vantrel::tui
