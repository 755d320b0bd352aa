#pragma once
// The event buffer of a running session: every hook event (and the agent-process samples of the
// terminal interface) is queued here and uploaded to the service in batches, under the session's
// service session id, to POST "/{org}/observability/sessions/{session}/events".
//
//   session::EventBufferHandle buffer = session::EventBufferHandle::spawn(rt, client, org_id);
//   buffer.set_service_session_id(service_session);      // nothing is sent before this
//   buffer.new_conversation_thread();
//   buffer.push_event({"UserPromptSubmit", now, data});
//   ...
//   Result<void> flushed = co_await buffer.finalize();   // one upload now
//   EventBufferStats counts = co_await buffer.stats();
//   // the task makes one last upload when the last copy of the handle is gone
//
// One task owns all the state; everybody else talks to it through copies of the handle, over a
// channel of 1,024 commands. The fire-and-forget operations never wait and can be called from
// any thread: a full or closed channel drops the command with an error line in the debug log.
// `finalize` and `stats` wait for room and for the answer; once the task has ended they give
// success and zeros.
//
// What the task does:
// - Every second (EventBufferOptions::ticks) it uploads when a service session id is known and
//   15 events or 921,600 bytes are waiting, or any event and 7 s have passed since the last
//   attempt. After failed attempts it pauses 7 s, doubling up to 120 s (the backoff).
// - An upload takes every event, in batches of at most 500 events and 921,600 bytes (a single
//   larger event goes alone), each with a fresh batch id. A batch that fails is put back, with
//   every later one, in order; the earlier batches are gone. A batch the service refuses for good
//   (400, 413, 422) is not put back: its events count as dropped.
// - At most 5,000 events and 10,485,760 bytes are held (the oldest go first); an event over
//   819,200 bytes is replaced by {"_original_event_type", "_reason", "_truncated"}; an event
//   whose data is neither an object nor null cannot be written and is dropped when added. An
//   event a handle could not put into the full channel is dropped too, and counted. The number
//   dropped reaches the service as a "BufferOverflow" event at the head of the next batch (an
//   upload is due for it alone), and stats() reports the total.
// - It counts "UserPromptSubmit", "PostToolUse" (with "PostToolUseFailure") and "PreCompact"
//   events (stats). A batch answer
//   naming newly created service sessions resets the counts and moves the active-session cell to
//   the last of them.
// - Uploads run inside the task: while one lasts, commands wait in the channel (and are dropped
//   once it is full).
// - It ends after one last upload when the last handle is gone, or when the runtime shuts down.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

#include "errors/result.hpp"
#include "runtime/task.hpp"
#include "types/api/hook_events.hpp"

namespace vantrel::runtime {
class Runtime;
}

namespace vantrel::services {
class ApiClient;
}

namespace vantrel::session {

inline constexpr std::size_t event_buffer_capacity = 1024;
inline constexpr std::size_t flush_event_count = 15;
inline constexpr std::uint64_t flush_byte_count = 921'600;
inline constexpr std::chrono::seconds flush_interval{7};
inline constexpr std::uint64_t max_event_bytes = 819'200;
inline constexpr std::size_t max_held_events = 5'000;
inline constexpr std::uint64_t max_held_bytes = 10'485'760;
inline constexpr std::size_t max_batch_events = 500;
inline constexpr std::uint64_t max_batch_bytes = 921'600;

// The agent session the terminal interface shows, shared with it.
class ActiveSessionCell {
 public:
  explicit ActiveSessionCell(std::string text = {}) : text_(std::move(text)) {}
  std::string get() const;
  // Replaces the text when the write lock is free at once, giving the old text; none when the
  // lock is held elsewhere (nothing changes then).
  std::optional<std::string> try_replace(std::string text);

 private:
  mutable std::shared_mutex mutex_;
  std::string text_;
};

struct EventBufferStats {
  std::uint32_t prompt_count = 0;
  std::uint32_t tool_call_count = 0;
  std::uint32_t compaction_count = 0;
  bool operator==(const EventBufferStats&) const = default;
};

// What became of the session's events, for the end of a session.
struct EventBufferDelivery {
  // Events dropped since the buffer started: by the limits, as unwritable, refused by the service
  // for good, or because the channel was full when a handle sent them.
  std::uint64_t dropped_event_count = 0;
  // Events held and not yet delivered (after a failed last upload: those lost with the process).
  std::uint64_t undelivered_event_count = 0;
  bool operator==(const EventBufferDelivery&) const = default;
};

// The buffer's clock tick. The task awaits due() beside its commands and calls handled() once it
// has dealt with the tick due() announced. due() must take nothing, since a command arriving
// first cancels it.
class EventTicks {
 public:
  virtual ~EventTicks() = default;
  virtual runtime::Task<void> due() = 0;
  virtual void handled() = 0;
};

// A tick every `period` of the steady clock, the first at once. Ticks missed while an upload ran
// are not made up.
std::shared_ptr<EventTicks> timer_ticks(std::chrono::steady_clock::duration period);

// The pause after `failures` failed attempts in a row: 7 s doubling, at most 120 s.
std::chrono::seconds event_upload_pause(std::uint32_t failures);

// Whether an upload that failed this way may succeed when sent again: no answer, a 5xx, 408 or
// 429. A refusal (other 4xx) or a sign-in failure will not pass by waiting.
bool retry_may_succeed(const AppError& error);

// The pause before the attempt after `attempt` failed ones at the end of a session: 250 ms
// doubling, at most 4 s.
std::chrono::milliseconds final_attempt_pause(std::uint32_t attempt);

struct EventBufferOptions {
  // The monotonic clock of the flush rules; empty: std::chrono::steady_clock.
  std::function<std::chrono::steady_clock::time_point()> clock;
  // Empty: timer_ticks(1 s).
  std::shared_ptr<EventTicks> ticks;
  // Empty: event_upload_pause.
  std::function<std::chrono::seconds(std::uint32_t failures)> backoff;
};

class EventBufferHandle {
 public:
  // Starts the buffer's task on `runtime`, uploading through `client` for organisation `org_id`.
  static EventBufferHandle spawn(runtime::Runtime& runtime, std::shared_ptr<services::ApiClient> client,
                                 std::string org_id, EventBufferOptions options = {});

  // Fire and forget.
  void set_agent_session_id(std::string agent_session_id) const;
  void set_service_session_id(std::string service_session_id) const;
  void set_claude_code_version(std::string version) const;
  void new_conversation_thread() const;
  void set_conversation_thread_id(std::string thread_id) const;
  void restore_thread_for_session(std::string agent_session_id) const;
  void set_active_session_cell(std::shared_ptr<ActiveSessionCell> cell) const;
  // `counted`: whether the event counts in stats(); the agent's reports of background work arrive
  // as UserPromptSubmit events that are no prompt of the user's.
  enum class Count { counted, not_counted };
  void push_event(types::api::BufferedEvent event, Count count = Count::counted) const;

  // One upload of what is waiting, whatever the pause after failures; its outcome.
  runtime::Task<Result<void>> finalize() const;
  // The last upload of a session: tried again after a failure that may pass (no answer, 5xx,
  // 408, 429), after pauses of 250 ms doubling, until it succeeds or no attempt can start before
  // `deadline`. Its outcome; stats() then tells what was not delivered.
  runtime::Task<Result<void>> finalize(std::chrono::steady_clock::time_point deadline) const;
  runtime::Task<EventBufferStats> stats() const;
  // Waits like stats(); zeros once the task has ended.
  runtime::Task<EventBufferDelivery> delivery() const;

  struct Shared;

 private:
  explicit EventBufferHandle(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  runtime::Task<Result<void>> finalize_with(std::optional<std::chrono::steady_clock::time_point> deadline) const;
  std::shared_ptr<Shared> shared_;
};

// The time stamp of an event made now: RFC 3339 in UTC with "+00:00".
std::string event_time_now();

}  // namespace vantrel::session
