/*
 * Takes one hook event from receipt to optional reply: it sanitizes a copy of the data, queues
 * that copy in the event buffer, then runs the branch for the event's name on the raw data.
 * Subagent events are tied together through two maps in the shared state. A subagent tool call is
 * remembered under its tool-use id, the next matching start takes it out and files the agent under
 * its agent id, and the stop removes that record. Each map has its own lock, and no step holds
 * both at once. Model, session and compaction facts go to the telemetry record, which may be
 * absent.
 */
#include "session/hook_event_handling.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "output/debug_log.hpp"
#include "runtime/uuid.hpp"
#include "session/event_sanitizer.hpp"
#include "session/telemetry_state.hpp"
#include "text/debug_text.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"

namespace vantrel::session {

namespace {

constexpr std::string_view hook_event_handling_log = "HOOK_SERVICE";
using Clock = std::chrono::steady_clock;
using types::api::BufferedEvent;

// A string member of the raw data; none when it is missing or not a string.
std::optional<std::string> string_of(const nlohmann::json& data, const char* key) {
  if (!data.is_object()) return std::nullopt;
  auto found = data.find(key);
  if (found == data.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// The fallback stands in for a missing or non-string member only; a string that is present but
// empty is returned as it is.
std::string string_or(const nlohmann::json& data, const char* key, std::string fallback) {
  return string_of(data, key).value_or(std::move(fallback));
}

bool is_subagent_tool(std::string_view tool_name) {
  return tool_name == "Task" || tool_name == "Agent";
}

// The first `count` characters of a text (bytes that are not UTF-8 count one each).
std::string first_characters(const std::string& text, std::size_t count) {
  // The count is in characters where the text is valid UTF-8, so a cut at 200 never splits a
  // multi-byte character and the result may be longer than 200 bytes.
  if (text::is_valid_utf8(text)) return std::string(text::first_characters(text, count));
  return text.substr(0, std::min(count, text.size()));
}

// dump() throws on strings that are not valid UTF-8. The text is only for the debug log, so such
// data is shown as an empty object instead of failing the event.
std::string indented(const nlohmann::json& data) {
  try {
    return data.dump(2);
  } catch (const nlohmann::json::exception&) {
    return "{}";
  }
}

// Dereferences the buffer unchecked, so callers test state.event_buffer first. Events count by
// default; handle_hook passes not_counted for a background report.
void queue(const HookServiceState& state, BufferedEvent event,
           EventBufferHandle::Count count = EventBufferHandle::Count::counted) {
  state.event_buffer->push_event(std::move(event), count);
}

// Step B: remembers a call of the subagent tool.
runtime::Task<void> track_subagent_call(HookServiceState& state, const nlohmann::json& raw, std::string tool_use_id) {
  // The id is copied into the record as well as used for the map key, because correlate_start
  // works from the record alone and erases the entry by this member.
  PendingTask task{.tool_use_id = tool_use_id};
  const nlohmann::json* input = nullptr;
  if (auto found = raw.find("tool_input"); found != raw.end() && found->is_object()) input = &*found;
  if (input) {
    // A description wins over the prompt, and only the prompt is shortened, to 200 characters.
    // With neither, the task has no name and correlate_start adds no task_name key.
    if (auto description = string_of(*input, "description")) {
      task.task_name = std::move(description);
    } else if (auto prompt = string_of(*input, "prompt")) {
      task.task_name = first_characters(*prompt, 200);
    }
    task.team_name = string_of(*input, "team_name");
    auto name = string_of(*input, "name");
    // Needs both parts: name "ann" in team "core" gives "ann@core", while a name without a team
    // gives no teammate id.
    if (name && task.team_name) task.teammate_id = fmt::format("{}@{}", *name, *task.team_name);
    task.subagent_type = string_of(*input, "subagent_type");
  }
  // Taken before the wait for the lock, so the entry's age counts from the call itself. The same
  // instant serves as "now" for the expiry below.
  task.started_at = state.clock();
  {
    runtime::AsyncRwLock::Guard guard = co_await state.pending_tasks_lock.lock();
    const Clock::time_point now = task.started_at;
    // Expired entries go first so that they don't use up the limit of ten. An entry aged exactly
    // 30 s is dropped here, which agrees with correlate_start, where only ages under 30 s are
    // candidates.
    std::erase_if(state.pending_tasks,
                  [&](const auto& entry) { return now - entry.second.started_at >= pending_task_window; });
    // Making room before the insert keeps the map at ten or fewer: with ten live entries the
    // oldest is erased, leaving nine, and the new one makes ten again. The map isn't ordered by
    // time, hence the full scan.
    if (state.pending_tasks.size() >= max_pending_tasks) {
      auto oldest = state.pending_tasks.begin();
      for (auto it = state.pending_tasks.begin(); it != state.pending_tasks.end(); ++it) {
        if (it->second.started_at < oldest->second.started_at) oldest = it;
      }
      state.pending_tasks.erase(oldest);
    }
    state.pending_tasks.insert_or_assign(tool_use_id, std::move(task));
  }
  output::debug_log(hook_event_handling_log, "PreToolUse(Task): tracked tool_use_id={}", tool_use_id);
}

// Step A: the subagent call that started this subagent, if one can be told; adds its keys to
// the sanitized data.
runtime::Task<void> correlate_start(HookServiceState& state, const nlohmann::json& raw, nlohmann::json& sanitized) {
  // Held exclusively to the end of the function: the candidates are pointers into the map, and
  // choosing and erasing must be one step so that two starts can't take the same call.
  runtime::AsyncRwLock::Guard guard = co_await state.pending_tasks_lock.lock();
  const Clock::time_point now = state.clock();
  std::vector<const PendingTask*> candidates;
  for (const auto& [id, task] : state.pending_tasks) {
    // Expired entries are passed over but stay in the map; the next tracked call erases them.
    if (now - task.started_at < pending_task_window) candidates.push_back(&task);
  }
  const PendingTask* chosen = nullptr;
  if (auto agent_type = string_of(raw, "agent_type"); agent_type && !candidates.empty()) {
    // Calls of one type are matched first in, first out. With "review" calls remembered at 1 s and
    // 4 s, the first "review" start takes the one from 1 s and the second the one from 4 s. A call
    // without a subagent_type never equals the agent type.
    for (const PendingTask* task : candidates) {
      if (task->subagent_type != *agent_type) continue;
      if (!chosen || task->started_at < chosen->started_at) chosen = task;
    }
  }
  // A lone live call is taken even if its type differs or the start names no type. With two or
  // more and no type match nothing is chosen, and the start stays uncorrelated rather than being
  // tied to a guess.
  if (!chosen && candidates.size() == 1) chosen = candidates.front();
  if (!chosen) co_return;
  // Copied before the erase, since `chosen` points into the element that the next line destroys.
  PendingTask taken = *chosen;
  state.pending_tasks.erase(taken.tool_use_id);
  // The call is used up either way; data that isn't an object just can't carry the extra keys.
  if (sanitized.is_object()) {
    sanitized["tool_use_id"] = taken.tool_use_id;
    if (taken.task_name) sanitized["task_name"] = *taken.task_name;
    if (taken.team_name) sanitized["team_name"] = *taken.team_name;
    if (taken.teammate_id) sanitized["teammate_id"] = *taken.teammate_id;
  }
  output::debug_log(hook_event_handling_log,
                    "SubagentStart: correlated with PreToolUse(Task) tool_use_id={} team_name={} teammate_id={}",
                    taken.tool_use_id, text::debug_optional(taken.team_name), text::debug_optional(taken.teammate_id));
}

// Step C.
runtime::Task<void> start_subagent(HookServiceState& state, const nlohmann::json& raw,
                                   std::optional<std::string> tool_use_id) {
  // Both names are copied into the map and moved into the tracker call only afterwards. The inner
  // block releases the lock before the tracker is awaited, so a slow tracker doesn't hold up other
  // subagent events.
  std::string agent_type = string_or(raw, "agent_type", "unknown");
  std::string agent_id = string_or(raw, "agent_id", "unknown");
  output::debug_log("SUBAGENT", "started: type={}, id={}", agent_type, agent_id);
  {
    runtime::AsyncRwLock::Guard guard = co_await state.active_agents_lock.lock();
    state.active_agents.insert_or_assign(agent_id, AgentStart{agent_type, std::move(tool_use_id)});
  }
  if (state.subagent_tracker) co_await state.subagent_tracker->on_start(std::move(agent_id), std::move(agent_type));
}

// A non-negative integer `turns`, else 0.
std::uint64_t turns_of(const nlohmann::json& raw) {
  // Negative numbers, fractions and strings all give 0. The figure is used only in the log line of
  // stop_subagent.
  if (!raw.is_object()) return 0;
  auto found = raw.find("turns");
  if (found == raw.end() || !found->is_number_unsigned()) return 0;
  return found->get<std::uint64_t>();
}

// Step D.
runtime::Task<void> stop_subagent(HookServiceState& state, const nlohmann::json& raw) {
  std::string agent_id = string_or(raw, "agent_id", "unknown");
  // These defaults stand when no start was recorded for the agent id. Otherwise the record's
  // values are moved out and the record erased, so a second stop for the same id gets the defaults
  // again.
  std::string agent_type = "task";
  std::optional<std::string> tool_use_id;
  {
    runtime::AsyncRwLock::Guard guard = co_await state.active_agents_lock.lock();
    if (auto found = state.active_agents.find(agent_id); found != state.active_agents.end()) {
      agent_type = std::move(found->second.agent_type);
      tool_use_id = std::move(found->second.tool_use_id);
      state.active_agents.erase(found);
    }
  }
  if (!tool_use_id) {
    output::debug_log(hook_event_handling_log,
                      "SubagentStop: no tool_use_id for agent_id={}, using agent_id as fallback", agent_id);
  }
  output::debug_log("SUBAGENT", "stopped: type={}, id={}, turns={}, tool_use_id={}", agent_type, agent_id,
                    turns_of(raw), text::debug_optional(tool_use_id));
  const std::string transcript = string_or(raw, "agent_transcript_path", "");
  if (state.subagent_tracker && state.runtime) {
    std::string service_session;
    {
      // The id is copied under the mutex, which is released before the task is spawned. An unset
      // id is handed on as an empty string.
      std::lock_guard lock(state.service_session_id_mutex);
      service_session = state.service_session_id.value_or("");
    }
    SubagentTracker::spawn_stop(*state.runtime, state.subagent_tracker, agent_id, std::move(service_session),
                                transcript);
  }
  if (state.transcript_paths && !transcript.empty()) {
    // The path comes from the event data, so the sink is given the checked result and not the
    // string received. A refusal is logged and the rest of the stop stands.
    Result<std::filesystem::path> checked = validate_agent_transcript_path(transcript, state.home);
    if (checked) {
      state.transcript_paths({TranscriptPathMessage::Kind::subagent, checked.value(), tool_use_id.value_or(agent_id)});
    } else {
      output::debug_log("SUBAGENT", "subagent transcript path rejected: {}", checked.error().message());
    }
  }
}

// Does nothing when there is no sink or the event has no string path; only a path that fails
// validation is logged. The id member is left empty, as a main transcript belongs to no tool call.
void hand_over_main_transcript(const HookServiceState& state, const nlohmann::json& raw) {
  if (!state.transcript_paths) return;
  std::optional<std::string> path = string_of(raw, "transcript_path");
  if (!path) return;
  Result<std::filesystem::path> checked = validate_transcript_path(*path, state.home);
  if (checked) {
    state.transcript_paths({TranscriptPathMessage::Kind::main, checked.value(), {}});
  } else {
    output::debug_log("HOOK:Stop", "transcript path rejected: {}", checked.error().message());
  }
}

// The new correlation id goes into both the event and the log line, so the two can be matched. The
// caller makes sure that there is a buffer.
void queue_skill_start(const HookServiceState& state, const std::string& skill_name) {
  std::string correlation_id = runtime::uuid_v4();
  queue(state, BufferedEvent{"SkillStart", event_time_now(),
                             nlohmann::json{{"skill_name", skill_name}, {"correlation_id", correlation_id}}});
  output::debug_log(hook_event_handling_log,
                    "UserPromptSubmit: skill detected, emitted SkillStart for '{}' (correlation_id={})", skill_name,
                    correlation_id);
}

// Returns its own shared pointer, taken under the mutex. Callers can then use the record without
// holding that mutex, and it stays alive even if the state's pointer is replaced meanwhile.
std::shared_ptr<SharedTelemetry> telemetry_of(const HookServiceState& state) {
  std::lock_guard lock(state.telemetry_mutex);
  return state.telemetry;
}

// The telemetry record follows the agent's own session id, so that the receiver can tell a new
// agent session from late exports of the old one.
void follow_agent_session(const HookServiceState& state, const std::string& agent_session_id) {
  std::shared_ptr<SharedTelemetry> telemetry = telemetry_of(state);
  // "unknown" is what handle_hook passes when the event has no session id; storing it would
  // overwrite a real one.
  if (!telemetry || agent_session_id == "unknown") return;
  telemetry->write([&](TelemetryState& record) {
    if (record.agent_session_id == agent_session_id) return;
    record.agent_session_id = agent_session_id;
    output::debug_log("HOOK:SessionStart", "telemetry current_session_id updated: {}", agent_session_id);
  });
}

// The main agent names its model and states that model's context window in its hook inputs; a
// subagent's (with its agent_id) may run on another model and names neither the main model nor
// its window.
void note_main_model(const HookServiceState& state, const nlohmann::json& raw) {
  if (!raw.is_object() || raw.contains("agent_id")) return;
  std::optional<std::string> model = string_of(raw, "model");
  // An empty or over-long model name is treated as not given, but a window size in the same event
  // is still noted.
  if (model && (model->empty() || model->size() > TelemetryState::model_name_limit)) model.reset();
  std::optional<std::uint64_t> tokens;
  if (const auto window = raw.find("context_window"); window != raw.end() && window->is_object()) {
    const auto size = window->find("context_window_size");
    if (size != window->end() && size->is_number_unsigned()) tokens = size->get<std::uint64_t>();
  }
  if (!model && !tokens) return;
  std::shared_ptr<SharedTelemetry> telemetry = telemetry_of(state);
  if (!telemetry) return;
  telemetry->write([&](TelemetryState& record) {
    if (model) record.main_model = *model;
    // The window size is filed under the model named in this event, or else under the main model
    // already on record. The model is stored first, in the same write, so the two can't drift
    // apart.
    if (tokens) record.note_context_window(model ? model : record.main_model, *tokens);
  });
}

// A compaction empties the context window: its fill figures start again from 0.
void count_compaction(const HookServiceState& state, const std::string& trigger) {
  std::shared_ptr<SharedTelemetry> telemetry = telemetry_of(state);
  if (!telemetry) {
    output::debug_log("HOOK:PreCompact", "compaction triggered: trigger={}", trigger);
    return;
  }
  // The new count is returned from inside the write, so the logged number belongs to this
  // compaction even if others follow at once. At the largest 64-bit value the counter stays put
  // instead of wrapping to 0.
  const std::uint64_t count = telemetry->write([](TelemetryState& record) {
    record.ctx_used = 0;
    record.high_water = 0;
    if (record.compaction_count != std::numeric_limits<std::uint64_t>::max()) ++record.compaction_count;
    return record.compaction_count;
  });
  output::debug_log("HOOK:PreCompact",
                    "compaction triggered: trigger={} — context_used+high_water reset to 0, compaction_count={}",
                    trigger, count);
}

// SessionStart's bookkeeping in the buffer, before the event itself is queued.
void start_buffer_session(const HookServiceState& state, const nlohmann::json& raw) {
  // The session id is set before a resume looks up that session's thread. A "resume" without an id
  // restores nothing, whereas "clear" starts a new thread with or without one. A missing source
  // counts as "startup" and touches no thread.
  std::optional<std::string> agent_session_id = string_of(raw, "session_id");
  const std::string source = string_or(raw, "source", "startup");
  if (agent_session_id) {
    state.event_buffer->set_agent_session_id(*agent_session_id);
    output::debug_log(hook_event_handling_log, "buffer session_id set: {}", *agent_session_id);
    if (source == "resume") {
      state.event_buffer->restore_thread_for_session(*agent_session_id);
      output::debug_log(hook_event_handling_log, "resume detected: restoring thread for session {}", *agent_session_id);
    }
  }
  if (source == "clear") {
    state.event_buffer->new_conversation_thread();
    output::debug_log(hook_event_handling_log, "clear detected: generating new thread_id");
  }
}

}  // namespace

// Only the start of the trimmed prompt counts: "  <task-notification>…" is a report, while a
// user's prompt that mentions the tag further on is not.
bool is_task_notification(std::string_view prompt) {
  return text::trim_white_space(prompt).starts_with("<task-notification>");
}

// Both parameters are taken by value, so they live in the coroutine's frame and the references
// `name` and `raw` stay valid across every co_await below.
runtime::Task<std::optional<types::api::HookReply>> handle_hook(types::api::HookEventRequest event,
                                                                std::shared_ptr<HookServiceState> state) {
  const std::string& name = event.event_type;
  const nlohmann::json& raw = event.data;
  CaptureMode mode = CaptureMode::Structured;
  {
    // The shared lock is held just long enough to copy the mode; a change made after that applies
    // from the next event on.
    runtime::AsyncRwLock::Guard guard = co_await state->capture_mode_lock.lock_shared();
    mode = state->capture_mode;
  }
  nlohmann::json sanitized = sanitize_event(name, raw, mode);
  if (output::debug_logger::is_enabled()) output::debug_log(fmt::format("HOOK:{}", name), indented(sanitized));
  // Read now because `sanitized` is moved into the buffer further down, while the skill event is
  // queued only after that.
  std::optional<std::string> skill_name = string_of(sanitized, "skill_name");

  std::optional<std::string> start_tool_use_id;
  // Has to run before the event is queued, or the added keys would miss the queued copy. The
  // tool-use id is read back here for start_subagent, again because `sanitized` is about to be
  // moved.
  if (name == "SubagentStart") {
    co_await correlate_start(*state, raw, sanitized);
    start_tool_use_id = string_of(sanitized, "tool_use_id");
  }

  const bool background_report = name == "UserPromptSubmit" && is_task_notification(string_or(raw, "prompt", ""));
  if (state->event_buffer) {
    if (name == "SessionStart") start_buffer_session(*state, raw);
    queue(*state, BufferedEvent{name, event_time_now(), std::move(sanitized)},
          background_report ? EventBufferHandle::Count::not_counted : EventBufferHandle::Count::counted);
  }

  // Runs for every event name, so the model and window are picked up from whichever main-agent
  // event carries them.
  note_main_model(*state, raw);
  if (name == "PreToolUse") {
    std::optional<std::string> tool_name = string_of(raw, "tool_name");
    std::optional<std::string> tool_use_id = string_of(raw, "tool_use_id");
    // A call without a string tool_use_id isn't remembered, as there would be no key to file it
    // under or to hand to the subagent's start.
    if (tool_name && is_subagent_tool(*tool_name) && tool_use_id) {
      co_await track_subagent_call(*state, raw, std::move(*tool_use_id));
    }
  } else if (name == "SubagentStart") {
    co_await start_subagent(*state, raw, std::move(start_tool_use_id));
  } else if (name == "SubagentStop") {
    co_await stop_subagent(*state, raw);
  } else if (name == "SessionStart") {
    output::debug_log("HOOK:SessionStart", "session_id={} source={}", string_or(raw, "session_id", "unknown"),
                      string_or(raw, "source", "startup"));
    follow_agent_session(*state, string_or(raw, "session_id", "unknown"));
  } else if (name == "PreCompact") {
    count_compaction(*state, string_or(raw, "trigger", "unknown"));
  } else if (name == "SessionEnd") {
    output::debug_log("HOOK:SessionEnd", "close_reason={}", string_or(raw, "reason", "other"));
    // Queued above: the session's last upload, which waits for this, takes it along.
    if (state->session_end) state->session_end->notify();
  } else if (name == "Stop") {
    hand_over_main_transcript(*state, raw);
  } else if (name == "UserPromptSubmit") {
    if (state->event_buffer && skill_name) queue_skill_start(*state, *skill_name);
    // A background subagent's result reported by the agent is no prompt of the user's.
    if (state->convention_check && !background_report) {
      // The one branch that can return a reply. The coroutine waits for the check here, after the
      // prompt and any skill event have been queued.
      std::optional<types::api::HookReply> reply = co_await check_prompt_conventions(raw, *state->convention_check);
      co_return reply;
    }
  }
  co_return std::nullopt;
}

}  // namespace vantrel::session
