/*
 * Runs the interface's recurring work as coroutines: each loops over ticks or received plans,
 * awaits its sources and passes the results to shared cells, the API client or the service.
 * Blocking calls go through a helper that starts the work in a task of its own and returns a
 * second task waiting on shared state, so a cancelled waiter still leaves the worker a valid place
 * to write. Loops that call the service rethrow system_error, the form cancellation takes, and log
 * other standard exceptions before going on. The factory at the end binds runtime and options to
 * the coroutines.
 */
#include "tui/interface/background_tasks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "errors/app_error.hpp"
#include "json/json.hpp"
#include "output/debug_log.hpp"
#include "runtime/shutdown_signal.hpp"
#include "services/client/api_client.hpp"
#include "services/client/api_url.hpp"
#include "services/client/blueprint_endpoints.hpp"
#include "services/client/session_endpoints.hpp"
#include "services/sign_in/auth_manager.hpp"
#include "session/jsonl_parser.hpp"
#include "session/shutdown_ops.hpp"
#include "text/text_file.hpp"
#include "text/white_space.hpp"
#include "types/api/plan_sync_request.hpp"
#include "types/api/plan_sync_response.hpp"
#include "types/api/session_requests.hpp"

namespace vantrel::tui {

namespace {

constexpr std::string_view token_refresh_tag = "TOKEN_REFRESH";
constexpr std::string_view blueprint_poll_tag = "BLUEPRINT_POLL";
constexpr std::string_view plan_sync_tag = "PLAN_SYNC";
constexpr std::string_view telemetry_update_tag = "TELEMETRY_UPDATE";
// Bounds the attempt loop and appears in its log messages, so changing it here keeps both in step.
constexpr std::uint32_t refresh_attempts = 3;

// The outcome of blocking work handed to its own task: the caller awaits `done`, which it can
// stop awaiting when it is cancelled; the work then finishes on its own and nobody reads it.
template <typename T>
struct Detached {
  // Guards value and failure, which the worker's task writes and the awaiting task reads.
  std::mutex mutex;
  // Filled only when the work succeeded; the reader must look at failure first, since
  // dereferencing an empty optional is undefined.
  std::optional<T> value;
  // Null after success. Once done is triggered, either this or value is set, not both.
  std::exception_ptr failure;
  // Triggered after the outcome is stored, so whoever sees it triggered finds a complete outcome.
  runtime::ShutdownSignal done;
};

// Throws a copy of the work's failure, owned by this thread alone. The work's own exception object
// is shared through reference counts inside the C++ library, which the thread checker cannot see:
// it took the worker's release of the last count for a free racing with this thread's reads. The
// copy is made while `state` is held, so the worker can only free the original after it.
[[noreturn]] void throw_own_copy(const std::exception_ptr& failure) {
  // Rethrowing is the way to get at the type behind an exception_ptr. The specific handlers come
  // before the std::exception one, which would otherwise catch a system_error too and reduce it to
  // its text.
  try {
    std::rethrow_exception(failure);
  } catch (const AppError& error) {
    // Keeps the AppError type, which error_text needs to pick out the message.
    throw AppError(error);
  } catch (const boost::system::system_error& error) {
    // Keeps the error code and the type, which the task loops tell apart from ordinary failures.
    throw boost::system::system_error(error);
  } catch (const std::exception& error) {
    // The concrete type is unknown here, so only the text survives, as a runtime_error.
    throw std::runtime_error(error.what());
  }
}

// Takes the shared pointer by value so that the coroutine frame holds its own reference: the state
// stays alive until both this waiter and the worker have let go of it.
template <typename T>
runtime::Task<T> await_outcome(std::shared_ptr<Detached<T>> state) {
  co_await state->done.wait();
  // A cancelled wait ends without the signal: the work is left to finish on its own.
  if (!state->done.triggered()) {
    // Reports the cancelled wait as operation_aborted, a system_error, so that the callers'
    // handlers rethrow it and their loops end. Reading on instead would dereference a value that
    // may not have been written yet.
    throw boost::system::system_error(make_error_code(boost::asio::error::operation_aborted));
  }
  std::lock_guard lock(state->mutex);
  // Checked before the value, which is empty when the work failed. The lock is still held here, as
  // the copying of the exception requires.
  if (state->failure) throw_own_copy(state->failure);
  // Moves the result out, so a state serves one waiter only.
  co_return std::move(*state->value);
}

// Runs `work` on the blocking pool at once; cancelling the task that awaits the result ends the
// wait at once. Callers keep the returned task in a variable and await it in a statement of its
// own: g++ 12 destroys a temporary with a destructor twice when it sits in a co_await expression
// (here: the lambda with its shared pointers).
template <typename F, typename T = std::invoke_result_t<F&>>
runtime::Task<T> blocking(runtime::Runtime& rt, F work) {
  // Shared by the spawned task and the returned one, because either may finish first.
  auto state = std::make_shared<Detached<T>>();
  // Spawned here and not when the result is awaited: this function is no coroutine, so the call
  // itself starts the work. The runtime is captured by reference and must outlive the task. The
  // lambda is mutable because the work is moved out of it.
  rt.spawn([&rt, state, work = std::move(work)]() mutable -> runtime::Task<void> {
    // The outcome is gathered in locals first, so the mutex is not held while the work runs.
    std::optional<T> value;
    std::exception_ptr failure;
    try {
      // Moved, never copied, into the coroutine: g++ 12 destroys a copied argument twice.
      value.emplace(co_await rt.run_blocking(std::move(work)));
    } catch (...) {
      // Catches everything, so that the trigger below is reached after a failure too; without it
      // the waiter would wait until it is cancelled.
      failure = std::current_exception();
    }
    {
      std::lock_guard lock(state->mutex);
      state->value = std::move(value);
      state->failure = failure;
    }
    // Must follow the locked block: triggered earlier, the waiter could wake, take the lock first
    // and find neither a value nor a failure.
    state->done.trigger();
  });
  // The waiter needs only the state; it has no hold on the spawned task, which is why cancelling
  // it does not stop the work.
  return await_outcome(state);
}

// The text of a failure. Cancelling a task surfaces as boost::system::system_error from an
// awaited operation; the handlers rethrow that one, so only failures of the work are logged.
std::string error_text(const std::exception& error) {
  // An AppError carries its text in message(); other exceptions give what(). The pointer form of
  // dynamic_cast yields null for another type instead of throwing.
  if (const auto* app = dynamic_cast<const AppError*>(&error)) return app->message();
  return error.what();
}

// One refresh attempt; true when the tick's attempts end (success or an authentication error).
bool refresh_attempt_ends(const services::TokenRefreshResult& result, std::uint32_t attempt,
                          services::ApiClient& client, bool& refreshed) {
  using Kind = services::TokenRefreshResult::Kind;
  switch (result.kind()) {
    case Kind::Success:
      // Puts the new token into the client before success is reported, so requests made through it
      // afterwards can use it.
      client.set_token(result.token());
      output::debug_log(token_refresh_tag, "token refreshed successfully");
      // Kept apart from the return value because an authentication error also ends the attempts,
      // yet must not count as a refresh.
      refreshed = true;
      return true;
    case Kind::NoRefreshToken:
      output::debug_logger::log_error(
          token_refresh_tag,
          fmt::format("no refresh token (attempt {}/{}) — vault may be mid-write", attempt, refresh_attempts));
      // False asks for another attempt: the stored token may appear once the write has finished.
      return false;
    case Kind::AuthError:
      output::debug_logger::log_error(token_refresh_tag, fmt::format("auth error: {}", result.message()));
      // Ends the attempts with refreshed still false, so the caller also logs its closing failure
      // line for this tick.
      return true;
    case Kind::ConnectionError:
      output::debug_logger::log_error(token_refresh_tag, fmt::format("connection error (attempt {}/{}): {}", attempt,
                                                                     refresh_attempts, result.message()));
      return false;
  }
  // Reached only for a kind outside the cases above, which is then treated like a failure worth
  // retrying.
  return false;
}

// The per-model usage of the agent's transcript, found and checked as the finalisation does
// (a path outside the agent's projects directory, a link out of it, a FIFO or a device is
// refused); none when there is no such transcript or it names no model.
std::optional<types::api::ModelMetrics> model_usage(const std::string& agent_session_id,
                                                    const session::HomeLookup& home,
                                                    const std::optional<std::filesystem::path>& working_dir) {
  // Three steps, each of which can end the search: build the path from the session id, have it
  // checked, then read the usage. Building comes first because the check needs a path to judge.
  const std::optional<std::filesystem::path> built =
      session::shutdown_ops::transcript_path(agent_session_id, home, working_dir);
  if (!built) return std::nullopt;
  const std::optional<std::filesystem::path> accepted = session::shutdown_ops::validate_transcript_path(*built, home);
  if (!accepted) return std::nullopt;
  // Reads from the accepted path, not the built one, so the check above must stay in front. This
  // is file work, hence the caller runs the whole function through the blocking pool.
  types::api::ModelMetrics metrics = session::jsonl_parser::collect_model_metrics(*accepted, home);
  // An empty map becomes none, so the update carries no model metrics rather than an empty set.
  if (metrics.empty()) return std::nullopt;
  return metrics;
}

}  // namespace

std::optional<std::string> read_blueprint_task(const std::filesystem::path& file) {
  // A FIFO or device planted under that name is refused, never waited on.
  const text::FileRead read = text::read_utf8_file(file);
  // An unreadable file is treated like one without a task: the sidebar then shows a blueprint with
  // no current task.
  if (!read.content) return std::nullopt;
  // The views below point into read.content, so read must stay in scope until the title has been
  // copied.
  std::string_view rest = *read.content;
  constexpr std::string_view marker = "## Task:";
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    // Without a newline, end is npos and substr takes the rest, so a last line that is not
    // terminated is examined too.
    std::string_view line = rest.substr(0, end);
    // Moves past the newline, or empties the view after the last line, which is what ends the
    // loop.
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = text::trim_white_space(line);
    // The marker must open the trimmed line: "  ## Task: Add login" gives "Add login", while "###
    // Task: Add login" does not match.
    if (line.starts_with(marker)) {
      const std::string_view title = text::trim_white_space(line.substr(marker.size()));
      // A marker with nothing after it does not end the search; a later line may still name the
      // task. The title is copied because the text it views dies with this function.
      if (!title.empty()) return std::string(title);
    }
  }
  return std::nullopt;
}

runtime::Task<void> token_refresh_task(runtime::Runtime& rt, TokenRefreshInputs inputs, BackgroundTaskOptions options) {
  TaskInterval ticks(options.clock, options.token_refresh_period);
  // The first tick comes at the start and is spent here, so the first refresh waits a full period.
  co_await ticks.tick();
  for (;;) {
    co_await ticks.tick();
    output::debug_log(token_refresh_tag, "proactive refresh starting...");
    // Starts anew on each tick, so an earlier success cannot hide a failed round.
    bool refreshed = false;
    for (std::uint32_t attempt = 1; attempt <= refresh_attempts; ++attempt) {
      bool ends = false;
      try {
        // The lambda holds its own copy of the auth pointer, because the refresh may still be
        // running after this coroutine has been cancelled.
        runtime::Task<services::TokenRefreshResult> refresh =
            blocking(rt, [auth = inputs.auth] { return auth->refresh_tokens(); });
        const services::TokenRefreshResult result = co_await std::move(refresh);
        ends = refresh_attempt_ends(result, attempt, *inputs.client, refreshed);
      } catch (const boost::system::system_error&) {
        // This handler has to precede the std::exception one, which would log the cancellation and
        // let the loop carry on.
        throw;  // the task is being cancelled
      } catch (const std::exception& error) {
        output::debug_logger::log_error(token_refresh_tag, fmt::format("refresh failed (attempt {}/{}): {}", attempt,
                                                                       refresh_attempts, error_text(error)));
      }
      if (ends) break;
      // No pause follows the last attempt, since nothing is left to wait for.
      if (attempt < refresh_attempts) {
        // The wait grows with the attempt: with the standard 5 s step it is 5 s after the first
        // failure and 10 s after the second.
        const auto pause = options.refresh_retry_step * attempt;
        output::debug_log(
            token_refresh_tag,
            fmt::format("retrying in {}s...", std::chrono::duration_cast<std::chrono::seconds>(pause).count()));
        // Sleeps on the options' clock, the same one that drives the ticks, so a substituted clock
        // controls the retries as well.
        co_await options.clock.sleep_for(pause);
      }
    }
    if (!refreshed) {
      output::debug_logger::log_error(token_refresh_tag, "all refresh attempts failed, will retry at next interval");
    }
  }
}

runtime::Task<void> blueprint_poll_task(runtime::Runtime& rt, BlueprintPollInputs inputs,
                                        BackgroundTaskOptions options) {
  TaskInterval ticks(options.clock, options.blueprint_poll_period);
  for (;;) {
    co_await ticks.tick();
    // The task file is read before the service is asked, on every tick, so a changed file shows at
    // the next poll even when the blueprint is the same.
    runtime::Task<std::optional<std::string>> reading =
        blocking(rt, [file = options.task_context_file] { return read_blueprint_task(file); });
    std::optional<std::string> current_task = co_await std::move(reading);
    output::debug_log("API",
                      fmt::format("fetching active blueprint: org={} project={}", inputs.org_id, inputs.project_id));
    try {
      runtime::Task<types::api::BlueprintListResponse> fetch =
          blocking(rt, [client = inputs.client, org = inputs.org_id, project = inputs.project_id] {
            return services::list_blueprints(*client, org, project,
                                             services::BlueprintListFilter{.status = "active", .limit = 1});
          });
      types::api::BlueprintListResponse listed = co_await std::move(fetch);
      if (listed.data.empty()) {
        output::debug_log("API", "active blueprint: none");
        // An empty answer is a definite "none", so the cell is cleared and the task title just
        // read is dropped.
        inputs.active_blueprint->replace(std::nullopt);
      } else {
        // The filter asks for one active blueprint, so the first entry is the one to show. The
        // reference points into listed, which must outlive its use below.
        const types::api::BlueprintSummary& active = listed.data.front();
        output::debug_log("API", fmt::format("active blueprint: {}", active.name));
        // Replaces the whole display in one step, so a reader cannot see the new name beside the
        // old counts.
        inputs.active_blueprint->replace(BlueprintDisplay{.name = active.name,
                                                          .status = active.status,
                                                          .current_task = std::move(current_task),
                                                          .total_tasks = active.task_count.value_or(0),
                                                          .completed_tasks = active.completed_task_count.value_or(0)});
      }
    } catch (const boost::system::system_error&) {
      throw;  // the task is being cancelled
    } catch (const std::exception& error) {
      output::debug_logger::log_error(blueprint_poll_tag, "failed (non-fatal): " + error_text(error));
    }
  }
}

runtime::Task<void> plan_sync_task(runtime::Runtime& rt, PlanSyncInputs inputs) {
  // Plans are handled one at a time in the order received; the loop and the task end when receive
  // yields none.
  while (std::optional<session::CapturedPlan> plan = co_await inputs.plans.receive()) {
    output::debug_log(plan_sync_tag, fmt::format("plan detected: slug={} steps={} source={}", plan->slug,
                                                 plan->step_count, session::plan_source_text(plan->source)));
    // The check and the write share one lock; a separate read and replace could overwrite a work
    // plan stored in between.
    inputs.active_plan->update([&plan](std::optional<session::CapturedPlan>& shown) {
      const bool keeps_work_plan =
          shown && shown->source == session::PlanSource::WorkPlan && plan->source == session::PlanSource::ClaudeCode;
      // Copied, not moved, because the upload below still needs the plan. A new work plan replaces
      // whatever is shown, and an agent plan replaces another agent plan.
      if (!keeps_work_plan) shown = *plan;
    });
    // Comes after the cell update, so a plan is shown even when there is no service session to
    // send it to.
    if (!inputs.client || !inputs.org_id || inputs.service_session_id.empty()) continue;
    output::debug_log("API", fmt::format("syncing plan: slug={} steps={} session={}", plan->slug, plan->step_count,
                                         inputs.service_session_id));
    try {
      runtime::Task<types::api::SyncPlanApiResponse> upload =
          blocking(rt, [client = inputs.client, org = *inputs.org_id, service_session_id = inputs.service_session_id,
                        body = types::api::PlanSyncRequest{plan->slug, plan->content, plan->step_count}] {
            return client->post<types::api::SyncPlanApiResponse>(
                services::api_path({org, "observability", "sessions", service_session_id, "plans"}),
                json::write_compact(body));
          });
      const types::api::SyncPlanApiResponse answer = co_await std::move(upload);
      output::debug_log("API", fmt::format("plan synced: id={} created={}", answer.data.id, answer.data.created));
      output::debug_log(plan_sync_tag,
                        fmt::format("synced to API: id={} created={}", answer.data.id, answer.data.created));
    } catch (const boost::system::system_error&) {
      throw;  // the task is being cancelled
    } catch (const std::exception& error) {
      // A failed upload is not tried again here; the plan stays in the cell and the loop turns to
      // the next one.
      output::debug_logger::log_error(plan_sync_tag, "failed to sync plan: " + error_text(error));
    }
  }
}

runtime::Task<void> telemetry_update_task(runtime::Runtime& rt, TelemetryUpdateInputs inputs,
                                          BackgroundTaskOptions options) {
  TaskInterval ticks(options.clock, options.telemetry_update_period);
  // Spends the tick that comes at the start, so the first update goes out one period later.
  co_await ticks.tick();
  // Settled once before the loop; an empty lookup in the options falls back to the process's home.
  const session::HomeLookup home = options.home ? options.home : session::process_home();
  for (;;) {
    co_await ticks.tick();
    // Read afresh on each tick, so updates follow a change of the active session. The copy then
    // names the same session for the request and the log line, even if the cell changes meanwhile.
    const std::string service_session_id = inputs.active_session->get();
    if (service_session_id.empty()) {
      // A PATCH to ".../sessions/" would name no session at all.
      output::debug_log(telemetry_update_tag, "no active session id, skipping tick");
      continue;
    }
    // Stays empty without an event buffer, which the code below keeps distinct from counters that
    // are zero.
    std::optional<session::EventBufferStats> counters;
    if (inputs.event_buffer) counters = co_await inputs.event_buffer->stats();
    struct Live {
      std::optional<std::string> agent_session_id;
      std::uint64_t input_tokens = 0;
      std::uint64_t output_tokens = 0;
    };
    // Copies the three fields out together, so they belong to one moment and the awaits below work
    // on the copy.
    const Live live = inputs.telemetry->read([](const session::TelemetryState& state) {
      return Live{state.agent_session_id, state.input_tokens, state.output_tokens};
    });
    std::optional<types::api::ModelMetrics> usage;
    // Without an agent session id there is no transcript to look for, and the update goes out
    // without model usage.
    if (live.agent_session_id) {
      try {
        runtime::Task<std::optional<types::api::ModelMetrics>> reading = blocking(
            rt, [id = *live.agent_session_id, home, cwd = options.working_dir] { return model_usage(id, home, cwd); });
        usage = co_await std::move(reading);
      } catch (const boost::system::system_error&) {
        throw;  // the task is being cancelled
      } catch (const std::exception& error) {
        // Failing to read the usage costs only that part: the counters are still sent below.
        output::debug_log(telemetry_update_tag, fmt::format("model usage not read: {}", error_text(error)));
      }
    }
    types::api::SessionUpdateRequest update;
    // Copied because the log line after the request still asks for the number of models.
    update.model_metrics = usage;
    // Without counters these fields are left untouched, instead of reporting zeros that nobody
    // counted.
    if (counters) {
      update.turns = counters->prompt_count;
      update.tool_call_count = counters->tool_call_count;
      update.compaction_count = counters->compaction_count;
    }
    try {
      runtime::Task<bool> sending =
          blocking(rt, [client = inputs.client, org = inputs.org_id, id = service_session_id, update] {
            services::update_session(*client, org, id, update);
            // The helper stores its result in an optional, which cannot hold void, so the work
            // returns a value that is then ignored.
            return true;
          });
      co_await std::move(sending);
      // For the log line only: default counters stand in when there is no buffer. The live token
      // counts likewise go to the log and not into the request.
      const session::EventBufferStats shown = counters.value_or(session::EventBufferStats{});
      output::debug_log(
          telemetry_update_tag,
          fmt::format("sent: {} model(s) live_in={} live_out={} turns={} tools={} compactions={} "
                      "session={}",
                      usage ? usage->size() : 0, live.input_tokens, live.output_tokens, shown.prompt_count,
                      shown.tool_call_count, shown.compaction_count, service_session_id));
    } catch (const boost::system::system_error&) {
      throw;  // the task is being cancelled
    } catch (const std::exception& error) {
      output::debug_logger::log_error(telemetry_update_tag, "failed (non-fatal): " + error_text(error));
    }
  }
}

ChallengeList challenge_list(const session::ChallengeTracker::Window& window,
                             std::optional<std::chrono::system_clock::time_point> cleared_at) {
  // The count is the window's own and may exceed the rows: a count of 12 with five entries keeps
  // 12 beside five rows.
  ChallengeList list{.count = window.count, .cleared_at = cleared_at};
  for (const session::PendingChallenge& challenge : window.first) {
    // Keeps the sidebar's limit even if a window holds more entries than were asked for.
    if (list.first.size() == challenge_rows_shown) break;
    list.first.push_back(
        ChallengeEntry{.name = challenge.convention_name.empty() ? challenge.convention_id : challenge.convention_name,
                       .raised_at = challenge.raised_at});
  }
  return list;
}

runtime::Task<void> sidebar_refresh_task(SidebarRefreshInputs inputs, BackgroundTaskOptions options) {
  TaskInterval ticks(options.clock, options.sidebar_refresh_period);
  for (;;) {
    co_await ticks.tick();
    // Both ends must be present; the counters and the challenges are refreshed independently, so
    // one can be missing without stopping the other.
    if (inputs.event_buffer && inputs.counters) {
      const session::EventBufferStats counted = co_await inputs.event_buffer->stats();
      inputs.counters->replace(SessionCounters{.turns = counted.prompt_count, .compactions = counted.compaction_count});
    }
    if (inputs.challenge_tracker && inputs.challenges) {
      // The clearing time is copied before the await, since the cell's lock is held only for the
      // copy. If the interface sets a clearing time of 12:00 while the window is being fetched
      // with none, the times differ below and the stale list is dropped.
      const std::optional<std::chrono::system_clock::time_point> cleared_at = inputs.challenges->read().cleared_at;
      const session::ChallengeTracker::Window window =
          co_await inputs.challenge_tracker->window(cleared_at, challenge_rows_shown);
      ChallengeList list = challenge_list(window, cleared_at);
      // A clearing by the interface since the read wins: the next tick reads past it.
      inputs.challenges->update([&list](ChallengeList& shown) {
        // The list carries the clearing time it was fetched with, so storing it leaves that field
        // unchanged.
        if (shown.cleared_at == list.cleared_at) shown = std::move(list);
      });
    }
  }
}

BackgroundTaskOptions background_task_options(const config::EnvLookup& env) {
  BackgroundTaskOptions options;
  const std::optional<std::string> value = env(task_period_variable);
  // Seven characters are enough for the upper limit of 3,600,000 and keep the conversion below far
  // from overflow.
  if (!value || value->empty() || value->size() > 7) return options;
  // Rejects signs, spaces and units, so "-500" and "1s" leave the standard periods and stol cannot
  // throw for want of digits.
  if (!std::all_of(value->begin(), value->end(), [](char c) { return c >= '0' && c <= '9'; })) return options;
  const long milliseconds = std::stol(*value);
  // Both limits are accepted: 100 and 3600000 take effect, 99 and 3600001 do not.
  if (milliseconds < 100 || milliseconds > 3'600'000) return options;
  const std::chrono::milliseconds period(milliseconds);
  // With "250" these three periods become 250 ms, and the refresh pauses 250 ms and then 500 ms.
  // The sidebar period keeps its standard value.
  options.token_refresh_period = period;
  options.blueprint_poll_period = period;
  options.telemetry_update_period = period;
  options.refresh_retry_step = period;
  return options;
}

BackgroundTaskBodies background_task_bodies(runtime::Runtime& rt, BackgroundTaskOptions options) {
  BackgroundTaskBodies bodies;
  // Each body holds its own copy of the options but only a reference to the runtime, which must
  // therefore outlive the bodies and the tasks they start.
  bodies.token_refresh = [&rt, options](TokenRefreshInputs inputs) {
    return token_refresh_task(rt, std::move(inputs), options);
  };
  // Takes no options: this task is driven by arriving plans and has no period.
  bodies.plan_sync = [&rt](PlanSyncInputs inputs) { return plan_sync_task(rt, std::move(inputs)); };
  bodies.telemetry_update = [&rt, options](TelemetryUpdateInputs inputs) {
    return telemetry_update_task(rt, std::move(inputs), options);
  };
  bodies.blueprint_poll = [&rt, options](BlueprintPollInputs inputs) {
    return blueprint_poll_task(rt, std::move(inputs), options);
  };
  // Needs no runtime, because this task awaits its sources directly and hands nothing to the
  // blocking pool.
  bodies.sidebar_refresh = [options](SidebarRefreshInputs inputs) {
    return sidebar_refresh_task(std::move(inputs), options);
  };
  return bodies;
}

}  // namespace vantrel::tui
