/*
 * Carries one session from its launch context to its outcome. run_async keeps the context and
 * options in its own frame and lends them to run_session, which starts the telemetry receiver,
 * puts the shared cells into the context, spawns the periodic tasks and then waits for the
 * interface on a blocking thread. The cells are the link between the two sides: tasks get them as
 * inputs, the interface finds them in the context, so they must be in place before it starts.
 * After a normal return the tasks are stopped one by one and the figures collected; an exception
 * goes back to run_async, which may finalise the session before passing it on.
 */
#include "tui/interface/run_async.hpp"

#include <fmt/format.h>

#include <exception>
#include <vector>

#include "errors/app_error.hpp"
#include "errors/exception_text.hpp"
#include "output/debug_log.hpp"
#include "runtime/parallel.hpp"
#include "runtime/shutdown_signal.hpp"
#include "session/hook_service.hpp"
#include "tui/interface/background_tasks.hpp"
#include "tui/interface/session_finalizer.hpp"

namespace vantrel::tui {

namespace {

void log_run_async(std::string_view message) {
  output::debug_logger::log_tui("run_async", message);
}

// A started periodic task: cancelled through `cancel`, `done` once it has ended.
struct StartedTask {
  std::string name;
  // Held by shared pointers because the spawned coroutine and each copy of this struct, such as
  // those in the stop order, must see the same two signals.
  std::shared_ptr<runtime::ShutdownSignal> cancel = std::make_shared<runtime::ShutdownSignal>();
  std::shared_ptr<runtime::ShutdownSignal> done = std::make_shared<runtime::ShutdownSignal>();
};

// Runs `body` until it ends, `cancel` fires or the runtime shuts down.
runtime::Task<void> run_until_cancelled(runtime::Runtime& rt, runtime::Task<void> body,
                                        std::shared_ptr<runtime::ShutdownSignal> cancel,
                                        std::shared_ptr<runtime::ShutdownSignal> done, std::string name) {
  try {
    runtime::Task<void> cancelled = cancel->wait();
    runtime::Task<void> shutdown = rt.shutdown_signal().wait();
    // Whichever finishes first ends the wait, so a periodic body needs no cancel check of its own.
    co_await runtime::first_of(std::move(body), std::move(cancelled), std::move(shutdown));
  } catch (const std::exception& error) {
    // The error stops here: a failing periodic task is logged under its name and does not end the
    // session.
    output::debug_logger::log_error(name, error.what());
  }
  // Triggered after a normal end, a cancel, a shutdown or the error caught above. run_session
  // waits for this signal without a time limit, so a path that skipped it would hold up the end of
  // the session.
  done->trigger();
}

template <typename Inputs>
StartedTask start_task(runtime::Runtime& rt, std::string name, const std::function<runtime::Task<void>(Inputs)>& body,
                       Inputs inputs) {
  StartedTask task{std::move(name)};
  runtime::Task<void> work = body(std::move(inputs));
  // The coroutine gets copies of the signal pointers and the name, so it does not depend on the
  // StartedTask returned to the caller.
  rt.spawn(run_until_cancelled(rt, std::move(work), task.cancel, task.done, task.name));
  return task;
}

// run_async's work over the context it owns.
runtime::Task<RunOutcome> run_session(runtime::Runtime& rt, SessionLaunchContext& context, RunAsyncOptions& options) {
  // Read once at the start and once for the elapsed time, so both come from the same clock. The
  // start is taken before any setup, which therefore counts as session time.
  const auto now = [&options] { return options.clock ? options.clock() : std::chrono::system_clock::now(); };
  const auto started_at = now();
  const BackgroundTaskBodies standard = background_task_bodies(rt, background_task_options());
  // The gaps are filled before the first start_task, since calling an empty std::function throws.
  if (!options.tasks.token_refresh) options.tasks.token_refresh = standard.token_refresh;
  if (!options.tasks.plan_sync) options.tasks.plan_sync = standard.plan_sync;
  if (!options.tasks.telemetry_update) options.tasks.telemetry_update = standard.telemetry_update;
  if (!options.tasks.blueprint_poll) options.tasks.blueprint_poll = standard.blueprint_poll;
  if (!options.tasks.sidebar_refresh) options.tasks.sidebar_refresh = standard.sidebar_refresh;
  log_run_async("starting session...");
  // A copy, because the interface receives the context as a mutable reference and the
  // configuration is needed again for the figures after it returns.
  const std::optional<session::TelemetryConfig> config = context.telemetry_config;
  if (!config) {
    log_run_async("no telemetry_config provided");
  } else {
    log_run_async(fmt::format("telemetry_config: session_id={} plans={}", config->service_session_id, config->plans));
  }

  log_run_async("starting session telemetry server...");
  session::TelemetryHandle telemetry = session::TelemetryHandle::create(rt);
  // Started ahead of the periodic tasks, so a receiver that cannot listen ends the run while none
  // of them is running.
  session::start_telemetry_receiver(rt, telemetry, options.receiver);
  const std::string endpoint = fmt::format("http://127.0.0.1:{}", telemetry.port);
  log_run_async("session telemetry server started: " + endpoint);
  // Kept apart from the handle, which is moved into the interface later: the tasks, the
  // finalisation and the closing figures read the telemetry through this pointer.
  const std::shared_ptr<session::SharedTelemetry> state = telemetry.state;
  if (context.hook_service != nullptr) context.hook_service->set_telemetry_state(state);
  if (context.shutdown) {
    // The finalisation reports the figures this run keeps, under the session they are kept for.
    if (!context.shutdown->telemetry) context.shutdown->telemetry = state;
    if (!context.shutdown->stats_service_session_id && config)
      context.shutdown->stats_service_session_id = config->service_session_id;
  }

  std::optional<StartedTask> token_refresh;
  if (context.auth && context.client) {
    token_refresh =
        start_task(rt, "token_refresh", options.tasks.token_refresh, TokenRefreshInputs{context.auth, context.client});
    output::debug_logger::log_tui("token_refresh", "background task started (interval: 3.5h)");
  }

  // Made even when no plans are wanted, so the context always carries a cell and an absent plan is
  // an empty cell, not a null pointer.
  auto active_plan = std::make_shared<ActivePlanCell>();
  std::optional<session::PlanReceiver> plan_events;
  if (config && config->plans) {
    std::error_code cwd_error;
    std::filesystem::path cwd = std::filesystem::current_path(cwd_error);
    // An unreadable working directory is passed on as none; the error_code overload used above
    // reports the failure without throwing.
    const session::PlanMonitor monitor(cwd_error ? std::nullopt : std::optional(cwd),
                                       options.home ? options.home : session::process_home());
    // The scan fills the cell with a plan that already exists, so the interface can show it
    // without waiting for a plan event.
    if (std::optional<session::CapturedPlan> plan = session::PlanMonitor::pick_active_plan(monitor.scan_work_plans())) {
      output::debug_logger::log_tui("plan_monitor", fmt::format("startup: found work plan slug={} ({}/{})", plan->slug,
                                                                plan->checked_count, plan->checkbox_count));
      active_plan->replace(std::move(plan));
    }
    Result<session::PlanReceiver> watching = monitor.start(rt);
    // A monitor that cannot start costs only the plan_sync task: the session goes on, and a plan
    // found by the scan stays in the cell.
    if (!watching) {
      output::debug_logger::log_error("plan_monitor", watching.error().message());
    } else {
      output::debug_logger::log_tui("plan_monitor", "started");
      plan_events.emplace(std::move(watching).value());
    }
  }
  std::optional<StartedTask> plan_sync;
  if (plan_events) {
    // Unlike the other tasks that are handed the client, this one starts without checking it, so
    // its body must accept a null client as well as an absent org_id.
    plan_sync =
        start_task(rt, "plan_sync", options.tasks.plan_sync,
                   PlanSyncInputs{std::move(*plan_events), active_plan, context.client,
                                  config ? config->org_id : std::nullopt, config ? config->service_session_id : ""});
  }
  context.active_plan = active_plan;

  std::optional<StartedTask> telemetry_update;
  if (config && config->org_id && !config->service_session_id.empty()) {
    // One cell is handed to the session context, the event buffer, the finalisation and the task,
    // so they all refer to the same current session. It is made even without a client; only the
    // task is then left out.
    auto active_session = std::make_shared<session::ActiveSessionCell>(config->service_session_id);
    if (context.session_context) context.session_context->active_session = active_session;
    if (context.event_buffer) context.event_buffer->set_active_session_cell(active_session);
    if (context.shutdown && !context.shutdown->active_session) context.shutdown->active_session = active_session;
    if (context.client) {
      telemetry_update = start_task(
          rt, "telemetry_update", options.tasks.telemetry_update,
          TelemetryUpdateInputs{*config->org_id, active_session, state, context.client, context.event_buffer});
    }
  }

  auto active_blueprint = std::make_shared<ActiveBlueprintCell>();
  // The context's organisation wins; the configuration's is used only when the context has none.
  const std::optional<std::string> organisation =
      context.org_id ? context.org_id : (config ? config->org_id : std::nullopt);
  std::optional<StartedTask> blueprint_poll;
  if (organisation && context.project_id && context.client) {
    blueprint_poll =
        start_task(rt, "blueprint_poll", options.tasks.blueprint_poll,
                   BlueprintPollInputs{*organisation, *context.project_id, context.client, active_blueprint});
  } else {
    output::debug_log("BLUEPRINT_POLL", "skipping — missing org_id or project_id");
  }
  context.active_blueprint = active_blueprint;

  std::optional<StartedTask> sidebar_refresh;
  if (context.event_buffer || context.challenge_tracker) {
    SidebarRefreshInputs inputs{.event_buffer = context.event_buffer, .challenge_tracker = context.challenge_tracker};
    if (inputs.event_buffer) inputs.counters = std::make_shared<SessionCountersCell>();
    if (inputs.challenge_tracker) inputs.challenges = std::make_shared<ChallengeCell>();
    // The cells are copied into the context before inputs is moved into the task below; afterwards
    // the pointers would be gone from it. A source that is absent leaves its cell null in the
    // context too.
    context.session_counters = inputs.counters;
    context.challenges = inputs.challenges;
    sidebar_refresh = start_task(rt, "sidebar_refresh", options.tasks.sidebar_refresh, std::move(inputs));
  }
  // The stop order: token refresh, telemetry update, plan sync, blueprint poll, sidebar refresh.
  std::vector<StartedTask> stop_order;
  // This differs from the order of starting: plan_sync starts before telemetry_update but is
  // stopped after it. Tasks that never started are simply not in the list.
  if (token_refresh) stop_order.push_back(*token_refresh);
  if (telemetry_update) stop_order.push_back(*telemetry_update);
  if (plan_sync) stop_order.push_back(*plan_sync);
  if (blueprint_poll) stop_order.push_back(*blueprint_poll);
  if (sidebar_refresh) stop_order.push_back(*sidebar_refresh);

  InterfaceRun run_interface = options.run_interface;
  if (!run_interface) {
    run_interface = [&rt](SessionLaunchContext& launch, session::TelemetryHandle handle, const std::string& url) {
      return run_tui(launch, std::move(handle), url, TuiOptions{.runtime = &rt});
    };
  }
  std::exception_ptr failure;
  std::uint32_t status = 0;
  try {
    // The blocking thread keeps the interface's loop off the runtime's own workers. The lambda
    // captures by reference, which holds because this coroutine stays suspended until the call
    // returns. The telemetry handle is moved out here and must not be used afterwards.
    status = co_await rt.run_blocking([&] { return run_interface(context, std::move(telemetry), endpoint); });
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // The tasks are left to end with the runtime.
    try {
      // Rethrown to sort it by type: an AppError leaves unchanged, anything else becomes an Other
      // error with its text. Both throws leave before the stop loop below.
      std::rethrow_exception(failure);
    } catch (const AppError&) {
      throw;
    } catch (...) {
      throw AppError::other("the interface thread failed: " + exception_text(failure, "Unknown panic"));
    }
  }

  // Strictly one after another: a task has ended before the next one is cancelled, so a later task
  // can still rely on its own inputs while an earlier one finishes.
  for (const StartedTask& task : stop_order) {
    task.cancel->trigger();
    co_await task.done->wait();
    output::debug_logger::log_tui(task.name, "background task stopped");
  }

  RunOutcome outcome;
  // The conversion keeps the bits, so a status of 4294967295 comes out as -1.
  outcome.exit_code = static_cast<std::int32_t>(status);
  if (config) {
    auto stats = session::shutdown_ops::SessionStats::create(config->service_session_id, started_at);
    // Taken after the interface has returned and the tasks have ended, so the figures include what
    // was recorded up to then.
    stats.take_telemetry(state->snapshot());
    stats.update_elapsed(now());
    outcome.stats = std::move(stats);
  }
  co_return outcome;
}

}  // namespace

runtime::Task<RunOutcome> run_async(runtime::Runtime& rt, SessionLaunchContext context, RunAsyncOptions options) {
  std::exception_ptr failure;
  try {
    // Lent by reference so that the context outlives a failed run_session: the finalisation below
    // then sees the telemetry state and session cells that were filled in before the failure.
    runtime::Task<RunOutcome> running = run_session(rt, context, options);
    co_return co_await std::move(running);
  } catch (...) {
    // Only stored here, because C++ does not allow co_await inside a catch handler and the
    // finalisation has to await.
    failure = std::current_exception();
  }
  // The interface failed before its loop finalised the session (the receiver could not listen,
  // the terminal could not be taken, the loop could not be set up): the service session is still
  // ended, as an error, within the same limit.
  if (context.shutdown && context.finalisation_claim && context.finalisation_claim->take()) {
    // Reached only when take() granted the claim. Without it, or without a finalisation context,
    // the failure is rethrown straight away, so the session is not finalised a second time.
    log_run_async("the interface failed before the session ended: finalising it");
    try {
      const Finalizer finalizer = session_finalizer(*context.shutdown);
      // Refers to the local finalizer, which stays alive because the await below is in the same
      // block.
      auto finalise = [&finalizer] { return finalise_after_failure(finalizer, 1); };
      runtime::Task<bool> finalising = rt.run_blocking(std::move(finalise));
      // The wait happens on a blocking thread, not on a runtime worker. The returned flag is not
      // used: the outcome of the finalisation does not change what is thrown.
      co_await std::move(finalising);
    } catch (const std::exception& error) {
      // The interface's own failure is the one reported.
      output::debug_logger::log_error("run_async", fmt::format("finalisation after a failure: {}", error.what()));
    }
  }
  // Success has already left through co_return, so a stored exception is present whenever this
  // line runs.
  std::rethrow_exception(failure);
}

}  // namespace vantrel::tui
