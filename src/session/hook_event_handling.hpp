#pragma once
// What the hook endpoint does with an authenticated event:
//
//   parts.event_buffer = buffer;  parts.subagent_tracker = tracker;  parts.transcript_paths = sink;
//   parts.handle_event = session::handle_hook;
//   auto hooks = session::HookService::start(rt, std::move(parts));
//
// For every event, in this order: a sanitized copy of the data (session/event_sanitizer.hpp, in
// the current capture mode) is logged under "HOOK:{event}"; a SubagentStart is correlated with
// the subagent call that started it; the event is queued in the event buffer; then the event's
// own handling runs:
// - PreToolUse of the subagent tool (`Agent`, or `Task` as older agents call it) with a string
//   `tool_use_id` is remembered for 30 s, at most 10 at a time (the oldest goes first).
// - SubagentStart takes the oldest remembered call whose `subagent_type` equals its
//   `agent_type`, or the only one there is, and adds its `tool_use_id` and `task_name` (and
//   `team_name`, `teammate_id`) to the queued event; it starts the subagent tracker.
// - SubagentStop ends the subagent: the tracker measures it in a task of its own (the answer does
//   not wait), and its transcript goes to the transcript sink, named by its tool-use id (the
//   agent id when none is known).
// - SessionStart sets the buffer's agent session id; source "resume" restores that session's
//   conversation thread, "clear" starts a new one.
// - Stop hands a transcript under ~/.claude/projects to the transcript sink, by its canonical
//   path; any other path is refused and logged.
// - UserPromptSubmit whose sanitized data names a skill queues a SkillStart event after it. A
//   prompt that is the agent's report of background work (`<task-notification>`) is not counted
//   as a prompt of the user's.
// Every event is answered with an empty 200. Nothing here waits for the network.

#include <memory>
#include <optional>

#include "runtime/task.hpp"
#include "session/hook_service.hpp"
#include "types/api/hook_event_request.hpp"
#include "types/api/hook_reply.hpp"

namespace vantrel::session {

// Remembered subagent calls: how long, and how many.
inline constexpr std::chrono::seconds pending_task_window{30};
inline constexpr std::size_t max_pending_tasks = 10;

runtime::Task<std::optional<types::api::HookReply>> handle_hook(types::api::HookEventRequest event,
                                                                std::shared_ptr<HookServiceState> state);

// Whether a prompt is the agent's report of a background subagent rather than the user's.
bool is_task_notification(std::string_view prompt);

}  // namespace vantrel::session
