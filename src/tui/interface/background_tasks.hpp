#pragma once
// The session's periodic tasks under the interface, started and cancelled by run_async:
//
//   token_refresh     every 3.5 h (not at the start): up to three refreshes of the stored token,
//                     5 s and 10 s apart; an authentication error ends the attempts at once.
//   blueprint_poll    at the start and every 30 s: the project's one active blueprint into the
//                     blueprint cell (an empty list clears it; a failure leaves it as it was).
//   plan_sync         each detected plan into the plan cell (an agent plan never replaces a work
//                     plan shown) and, with a client, organisation and session, to the service.
//   telemetry_update  every 30 s (not at the start): the session's counters and per-model usage
//                     to the service session named by the active-session cell; a tick whose cell
//                     is empty is skipped.
//   sidebar_refresh   at the start and every second: the event buffer's turns and compactions and
//                     the challenge tracker's first rows and count into the sidebar's cells (the
//                     interface reads cells once per frame; the sources answer only to tasks).
//
// No failure ends a task: each is logged under ERROR as "[{TAG}] {message}" and the next tick
// runs. Service calls and file reads run on the blocking pool and are awaited so that cancelling
// the task ends it at once, even while a call is waiting for a service that never answers (the
// call itself then ends by its own time limit).

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "config/environment.hpp"
#include "runtime/runtime.hpp"
#include "session/agent_files.hpp"
#include "tui/interface/run_async.hpp"
#include "tui/interface/task_clock.hpp"

namespace vantrel::tui {

struct BackgroundTaskOptions {
  TaskClock clock = TaskClock::system();
  std::chrono::steady_clock::duration token_refresh_period = std::chrono::seconds(12'600);
  std::chrono::steady_clock::duration blueprint_poll_period = std::chrono::seconds(30);
  std::chrono::steady_clock::duration telemetry_update_period = std::chrono::seconds(30);
  std::chrono::steady_clock::duration sidebar_refresh_period = std::chrono::seconds(1);
  // The wait after failed refresh attempt n is n times this.
  std::chrono::steady_clock::duration refresh_retry_step = std::chrono::seconds(5);
  // Where the blueprint commands leave the current task.
  std::filesystem::path task_context_file = ".claude/blueprint-context.md";
  // Where the agent's transcripts are looked up; empty: the process's home.
  session::HomeLookup home;
  // The agent's working directory; none: the process's.
  std::optional<std::filesystem::path> working_dir;
};

// The setting that shortens the periods for tests: a whole number of milliseconds from 100 to
// 3,600,000 replaces the token refresh, blueprint poll and telemetry update periods and the
// refresh retry step. Any other value, or none, leaves the standard ones (so a stray value can
// neither stop the tasks nor make them hammer the service).
inline constexpr std::string_view task_period_variable = "VANTREL_TASK_PERIOD_MS";
BackgroundTaskOptions background_task_options(const config::EnvLookup& env = config::process_env());

// The four bodies for run_async.
BackgroundTaskBodies background_task_bodies(runtime::Runtime& rt, BackgroundTaskOptions options = {});

runtime::Task<void> token_refresh_task(runtime::Runtime& rt, TokenRefreshInputs inputs, BackgroundTaskOptions options);
runtime::Task<void> blueprint_poll_task(runtime::Runtime& rt, BlueprintPollInputs inputs,
                                        BackgroundTaskOptions options);
runtime::Task<void> plan_sync_task(runtime::Runtime& rt, PlanSyncInputs inputs);
runtime::Task<void> telemetry_update_task(runtime::Runtime& rt, TelemetryUpdateInputs inputs,
                                          BackgroundTaskOptions options);
runtime::Task<void> sidebar_refresh_task(SidebarRefreshInputs inputs, BackgroundTaskOptions options);

// The sidebar's view of a tracker's window: each challenge under its convention's name (its id
// when the name is not known), with no decision (nothing records one), and the window's count.
ChallengeList challenge_list(const session::ChallengeTracker::Window& window,
                             std::optional<std::chrono::system_clock::time_point> cleared_at);

// The first "## Task:" line of the task context file with text after the marker, that text
// trimmed; none without such a line or when the file cannot be read. Blocks (file I/O).
std::optional<std::string> read_blueprint_task(const std::filesystem::path& file = ".claude/blueprint-context.md");

}  // namespace vantrel::tui
