/*
 * Runs one task that owns all buffer state and uploads queued events in batches. Handle calls
 * become Command values on a bounded channel; run_buffer takes them one at a time and passes them
 * to apply(), while ticks go through on_tick() and should_flush() to flush(). An event waits in
 * events_, or in unsent_ once its batch has failed in a way worth repeating; an event given up
 * lives on as a number in dropped_event_count_ and then dropped_total_. Because the task alone
 * changes these, they need no lock. What crosses threads is the channel, the atomic drop counter
 * and the active-session cell.
 */
#include "session/event_buffer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <utility>
#include <variant>
#include <vector>

#include "output/debug_log.hpp"
#include "runtime/channel.hpp"
#include "runtime/parallel.hpp"
#include "runtime/runtime.hpp"
#include "runtime/unbounded_channel.hpp"
#include "runtime/uuid.hpp"
#include "services/client/api_client.hpp"
#include "services/client/session_endpoints.hpp"
#include "text/debug_text.hpp"
#include "text/rfc3339.hpp"

namespace vantrel::session {

namespace {

namespace api = types::api;
using Clock = std::chrono::steady_clock;

constexpr std::string_view event_buffer_log = "EVENT_BUFFER";
constexpr std::string_view buffer_context = "EventBuffer";
constexpr std::string_view handle_context = "EventBufferHandle";
constexpr std::uint64_t unwritable_event_size = 100;

struct SetAgentSessionId {
  std::string id;
};
struct SetServiceSessionId {
  std::string id;
};
struct SetClaudeCodeVersion {
  std::string version;
};
// Carries no id: the task makes it when it applies the command, so that the new thread is recorded
// for the agent session known at that moment.
struct GenerateThreadId {};
struct SetConversationThreadId {
  std::string id;
};
struct RestoreThreadForSession {
  std::string id;
};
struct SetActiveSessionCell {
  std::shared_ptr<ActiveSessionCell> cell;
};
// The reply sender travels with the command, and the task answers through it once the upload and
// its repeats are over. Without a deadline there is one attempt.
struct FinalizeBuffer {
  runtime::UnboundedSender<Result<void>> reply;
  // The last upload of the session: tried again until then.
  std::optional<Clock::time_point> deadline;
};
// Both halves are read in one step of the task, so the drop total and the held count belong to the
// same moment.
struct StatsReply {
  EventBufferStats counts;
  EventBufferDelivery delivery;
};
struct Stats {
  runtime::UnboundedSender<StatsReply> reply;
};
struct Event {
  api::BufferedEvent event;
  bool counted = true;
};

using Command =
    std::variant<SetAgentSessionId, SetServiceSessionId, SetClaudeCodeVersion, GenerateThreadId,
                 SetConversationThreadId, RestoreThreadForSession, SetActiveSessionCell, FinalizeBuffer, Stats, Event>;

// The length of the event as it is written for the service. The size is worked out again wherever
// it is needed instead of being stored, so an event must not change while it sits in events_, or
// total_bytes_ would no longer match it. An event that cannot be written counts as 100 bytes.
std::uint64_t event_size(const api::BufferedEvent& event) {
  Result<std::string> written = api::write_buffered_event(event);
  return written ? written.value().size() : unwritable_event_size;
}

// Stops at the largest 32-bit value instead of wrapping to 0.
std::uint32_t plus_one(std::uint32_t count) {
  return count == std::numeric_limits<std::uint32_t>::max() ? count : count + 1;
}

// The number of events a refused batch stands for: one each, and what a BufferOverflow event in
// it reported.
std::uint64_t events_represented(const std::vector<api::BufferedEvent>& batch) {
  std::uint64_t count = 0;
  for (const api::BufferedEvent& event : batch) {
    // Both arms yield an iterator into the same data, with end() meaning that nothing was
    // reported. An overflow event without an unsigned count is therefore counted as one ordinary
    // event.
    const auto reported = event.event_type == "BufferOverflow" && event.data.is_object()
                              ? event.data.find("dropped_event_count")
                              : event.data.end();
    if (event.data.is_object() && reported != event.data.end() && reported->is_number_unsigned()) {
      count += reported->get<std::uint64_t>();
    } else {
      count += 1;
    }
  }
  return count;
}

// The dropped events that the BufferOverflow events of a batch report.
std::uint64_t overflow_reported(const std::vector<api::BufferedEvent>& batch) {
  // Events that stand for themselves add exactly 1 each to events_represented(), so taking them
  // away leaves the reported numbers. Nine ordinary events and one overflow event reporting 4 give
  // 13 - 9 = 4. The test here has to match the one in events_represented(), or the unsigned
  // subtraction goes wrong.
  std::uint64_t non_overflow = 0;
  for (const api::BufferedEvent& event : batch) {
    const bool reports = event.event_type == "BufferOverflow" && event.data.is_object() &&
                         event.data.contains("dropped_event_count") &&
                         event.data["dropped_event_count"].is_number_unsigned();
    if (!reports) ++non_overflow;
  }
  return events_represented(batch) - non_overflow;
}

// A batch the service will never take, however often it is sent.
bool refused_for_good(const AppError& error) {
  // Narrower than the opposite of retry_may_succeed(): a 401 or 404, for instance, is in neither
  // group. Such a batch stays in unsent_ for later ticks, but the repeats at the end of a session
  // stop at it.
  return error.is(AppError::Kind::Api) && (error.status() == 400 || error.status() == 413 || error.status() == 422);
}

// Keeps the time of the next tick. due() just waits for that time and changes nothing, so a wait
// given up because a command came first loses no tick; handled() alone moves the time on.
class TimerTicks final : public EventTicks {
 public:
  explicit TimerTicks(Clock::duration period) : period_(period), next_(Clock::now()) {}

  runtime::Task<void> due() override {
    const Clock::time_point now = Clock::now();
    if (next_ > now) co_await runtime::sleep_for(next_ - now);
  }

  void handled() override {
    const Clock::time_point now = Clock::now();
    // Adding the period to the planned time, not to the present, keeps the rhythm steady. With a 1
    // s period and a tick planned for 10.0, handling it at 10.2 plans 11.0. Handling it at 13.5
    // would also give 11.0, which is past, so the next is 14.5 and the missed ticks are skipped.
    next_ += period_;
    if (next_ <= now) next_ = now + period_;
  }

 private:
  Clock::duration period_;
  Clock::time_point next_;
};

// The task's state; only the task touches it.
// Events the handles could not hand over (the channel was full or closed), counted by the
// handles and taken over by the task at its next upload.
using ChannelDrops = std::shared_ptr<std::atomic<std::uint64_t>>;

// Not locked in any way: its coroutines suspend during uploads and pauses, and the state stays
// consistent because run_buffer waits for each call to end before it starts another.
class EventBuffer {
 public:
  EventBuffer(runtime::Runtime& runtime, std::shared_ptr<services::ApiClient> client, std::string org_id,
              EventBufferOptions options, ChannelDrops channel_drops)
      : runtime_(runtime),
        client_(std::move(client)),
        org_id_(std::move(org_id)),
        options_(std::move(options)),
        channel_drops_(std::move(channel_drops)) {
    // Must come after options_ is set, since now() calls its clock. It makes the first flush
    // interval count from the start of the buffer.
    last_flush_ = now();
  }

  Clock::time_point now() const { return options_.clock(); }

  // Applies one command.
  runtime::Task<void> apply(Command& command) {
    if (auto* event = std::get_if<Event>(&command)) {
      add_event(std::move(event->event), event->counted);
    } else if (auto* finalize_command = std::get_if<FinalizeBuffer>(&command)) {
      Result<void> result = co_await finalize();
      if (finalize_command->deadline) {
        // Repeats run inside the task, so other commands wait in the channel meanwhile. With a
        // deadline 1 s away and uploads that fail at once, attempts start at 0, 250 and 750 ms;
        // the next pause of 1,000 ms would pass the deadline, so the loop ends with the last
        // error.
        for (std::uint32_t attempt = 1; !result && retry_may_succeed(result.error()); ++attempt) {
          const auto pause = final_attempt_pause(attempt);
          // Uses the real steady clock and not options_.clock, because the deadline and the sleep
          // are both in real time.
          if (Clock::now() + pause >= *finalize_command->deadline) break;
          output::debug_log(event_buffer_log, "last upload failed, attempt {} in {} ms", attempt + 1, pause.count());
          co_await runtime::sleep_for(pause);
          result = co_await finalize();
        }
      }
      finalize_command->reply.send(std::move(result));
    } else if (auto* stats_command = std::get_if<Stats>(&command)) {
      // Brings in drops the handles have counted since the last upload, so that the total below
      // includes them.
      take_channel_drops();
      // The drop total is the part already put into overflow events plus the part still to be
      // reported: 3 reported and 2 pending give 5.
      stats_command->reply.send(StatsReply{EventBufferStats{prompt_count_, tool_call_count_, compaction_count_},
                                           EventBufferDelivery{dropped_total_ + dropped_event_count_, held_events()}});
    } else {
      apply_setting(std::move(command));
    }
  }

  runtime::Task<void> on_tick() {
    // The pause after failures is checked in should_flush(), so a tick respects it while
    // finalize(), which goes straight to flush(), does not.
    if (!should_flush()) co_return;
    Result<void> flushed = co_await flush();
    if (!flushed) {
      output::debug_logger::log_error(handle_context,
                                      fmt::format("background flush failed: {}", flushed.error().message()));
    }
  }

  // Drops alone are enough to cause an upload. Without a service session id flush() gives success
  // and keeps the events, so a success here does not prove delivery; held_events() still counts
  // them.
  runtime::Task<Result<void>> finalize() {
    take_channel_drops();
    if (!unsent_ && events_.empty() && dropped_event_count_ == 0) {
      output::debug_log(event_buffer_log, "finalize: no events to flush");
      co_return Result<void>::success();
    }
    output::debug_log(event_buffer_log, "finalizing with {} remaining events", held_events());
    co_return co_await flush();
  }

 private:
  // The events not delivered yet: those waiting and those of the batch to send again.
  std::uint64_t held_events() const { return events_.size() + (unsent_ ? unsent_->events.size() : 0); }

  // Drops are counted where they happen (add_event, the limits, refused batches, the handles'
  // full channel) and reported to the service in the next batch; the total stays for stats().
  void take_channel_drops() {
    // Reads and clears in one atomic step, so a drop that a handle counts at the same moment lands
    // either in this number or in the next one, and is not lost.
    const std::uint64_t dropped = channel_drops_->exchange(0);
    if (dropped == 0) return;
    output::debug_logger::log_error(buffer_context,
                                    fmt::format("{} events dropped: the channel was full or closed", dropped));
    dropped_event_count_ += dropped;
  }

  // Handles the commands that only change state. Event, FinalizeBuffer and Stats match no branch
  // because apply() deals with them first. A new kind of command that gets no branch here would
  // compile and be ignored.
  void apply_setting(Command command) {
    std::visit(
        [this](auto& setting) {
          using T = std::decay_t<decltype(setting)>;
          if constexpr (std::is_same_v<T, SetAgentSessionId>) {
            // Ties the current thread to the session unless the session already has one.
            // Overwriting the entry would make restore_thread_for_session() return the wrong
            // thread for a session that comes back.
            if (thread_id_ && !thread_map_.contains(setting.id)) thread_map_[setting.id] = *thread_id_;
            output::debug_log(event_buffer_log, "session_id set: {}", setting.id);
            agent_session_id_ = std::move(setting.id);
          } else if constexpr (std::is_same_v<T, SetServiceSessionId>) {
            output::debug_log(event_buffer_log, "llm_session_id set: {}", setting.id);
            service_session_id_ = std::move(setting.id);
          } else if constexpr (std::is_same_v<T, SetClaudeCodeVersion>) {
            output::debug_log(event_buffer_log, "claude_code_version set: {}", setting.version);
            claude_code_version_ = std::move(setting.version);
          } else if constexpr (std::is_same_v<T, GenerateThreadId>) {
            std::string thread = runtime::uuid_v4();
            // Unlike the setting of a session id, a new thread replaces the entry of the current
            // session, so a later restore gives the newest thread. Without a session yet, the
            // entry is made when its id arrives.
            if (agent_session_id_) thread_map_[*agent_session_id_] = thread;
            output::debug_log(event_buffer_log, "conversation_thread_id generated: {}", thread);
            thread_id_ = std::move(thread);
          } else if constexpr (std::is_same_v<T, SetConversationThreadId>) {
            if (agent_session_id_) thread_map_[*agent_session_id_] = setting.id;
            output::debug_log(event_buffer_log, "conversation_thread_id set: {}", setting.id);
            thread_id_ = std::move(setting.id);
          } else if constexpr (std::is_same_v<T, RestoreThreadForSession>) {
            // An unknown session leaves thread_id_ as it is, so later batches keep the thread in
            // use before.
            auto found = thread_map_.find(setting.id);
            if (found != thread_map_.end()) {
              thread_id_ = found->second;
              output::debug_log(event_buffer_log, "conversation_thread_id restored: {} (for session {})", found->second,
                                setting.id);
            } else {
              output::debug_log(event_buffer_log, "no thread_id found for session {} (map has {} entries)", setting.id,
                                thread_map_.size());
            }
          } else if constexpr (std::is_same_v<T, SetActiveSessionCell>) {
            active_session_ = std::move(setting.cell);
          }
        },
        command);
  }

  // Checks, shrinks, counts and queues one event, then enforces the limits. The order matters: an
  // unwritable event is left out of the statistics, while one that is truncated, or pushed out
  // later by the limits, has been counted.
  void add_event(api::BufferedEvent event, bool counted) {
    if (std::optional<std::string> failure = api::flatten_failure(event.data)) {
      // It could never be sent: in a batch it would be left out (or fail the batch). It is
      // reported with the others that were dropped.
      output::debug_logger::log_error(
          buffer_context, fmt::format("event {} dropped: its data cannot be written ({})", event.event_type, *failure));
      ++dropped_event_count_;
      return;
    }
    std::uint64_t size = event_size(event);
    if (size > max_event_bytes) {
      output::debug_logger::log_error(
          buffer_context, fmt::format("event {} exceeds max size ({}KB > {}KB), truncating data", event.event_type,
                                      size / 1024, max_event_bytes / 1024));
      // The type of the event stays, so the counting below still recognises it. The size is
      // measured again because total_bytes_ must hold what is really queued.
      event.data = nlohmann::json{
          {"_truncated", true}, {"_reason", "event_exceeded_800kb_limit"}, {"_original_event_type", event.event_type}};
      size = event_size(event);
    }
    output::debug_log(event_buffer_log, "adding event: {} (buffer size: {}, payload: ~{}KB)", event.event_type,
                      events_.size() + 1, total_bytes_ / 1024);
    if (!counted) {
      // not a prompt, a call or a compaction of the user's session
    } else if (event.event_type == "UserPromptSubmit") {
      prompt_count_ = plus_one(prompt_count_);
    } else if (event.event_type == "PostToolUse" || event.event_type == "PostToolUseFailure") {
      // A call that failed is a call all the same.
      tool_call_count_ = plus_one(tool_call_count_);
    } else if (event.event_type == "PreCompact") {
      compaction_count_ = plus_one(compaction_count_);
    }
    total_bytes_ += size;
    events_.push_back(std::move(event));
    // The oldest events go first until both limits hold. With 5,000 small events waiting, adding
    // one more removes the front one and raises the drop count by 1. Several may go at once when a
    // large event breaks the byte limit.
    while (events_.size() > max_held_events || total_bytes_ > max_held_bytes) {
      // The minimum keeps the unsigned total from wrapping below 0.
      total_bytes_ -= std::min(total_bytes_, event_size(events_.front()));
      events_.pop_front();
      ++dropped_event_count_;
    }
  }

  // Fractions are cut off: 6.9 s counts as 6, so a 7 s interval is not over before a full 7 s.
  std::chrono::seconds whole_seconds_since_last_flush() const {
    return std::chrono::duration_cast<std::chrono::seconds>(now() - last_flush_);
  }

  // Decides whether a tick uploads. Besides deciding, it takes over the handles' drops, so that
  // drops alone can make an upload due once the interval has passed.
  bool should_flush() {
    if (!service_session_id_) return false;
    take_channel_drops();
    // Stands before the size rules, so that a full buffer does not shorten the pause while the
    // service is failing.
    if (consecutive_failures_ > 0) {
      const std::chrono::seconds pause =
          options_.backoff ? options_.backoff(consecutive_failures_) : event_upload_pause(consecutive_failures_);
      if (whole_seconds_since_last_flush() < pause) return false;
    }
    if (events_.size() >= flush_event_count) return true;
    if (total_bytes_ >= flush_byte_count) {
      output::debug_log(event_buffer_log, "payload size {}KB exceeds limit {}KB, triggering flush", total_bytes_ / 1024,
                        flush_byte_count / 1024);
      return true;
    }
    // Reached once the pause is over, so a failed batch goes again without also waiting for the
    // flush interval.
    if (unsent_) return true;
    if (events_.empty() && dropped_event_count_ == 0) return false;
    return whole_seconds_since_last_flush() >= flush_interval;
  }

  // Moves the pending drops into dropped_total_ as it writes them into the event, so their sum
  // stays the same. The caller must queue the event it gets, or the service does not learn of
  // these drops.
  api::BufferedEvent overflow_event() {
    api::BufferedEvent event{"BufferOverflow", event_time_now(),
                             nlohmann::json{{"dropped_event_count", dropped_event_count_}}};
    dropped_total_ += dropped_event_count_;
    dropped_event_count_ = 0;
    return event;
  }

  // Sends one batch; the answer or the error.
  runtime::Task<std::variant<api::SendHookEventsResponse, AppError>> send(api::SendHookEventsRequest request) {
    // The locals live in the coroutine frame, which lasts until the blocking call is done, so the
    // lambda may refer to them from another thread.
    std::shared_ptr<services::ApiClient> client = client_;
    const std::string org_id = org_id_;
    // Needs a service session id; flush() has checked for one before it gets here.
    const std::string session = *service_session_id_;
    std::variant<api::SendHookEventsResponse, AppError> outcome =
        co_await runtime_.run_blocking([&]() -> std::variant<api::SendHookEventsResponse, AppError> {
          // Exceptions become values here, so flush() can choose between dropping and repeating
          // the batch. One that is not an AppError is wrapped as an "other" error.
          try {
            return services::send_hook_events(*client, org_id, session, request);
          } catch (const AppError& error) {
            return error;
          } catch (const std::exception& error) {
            return AppError::other(error.what());
          }
        });
    co_return outcome;
  }

  // An answer without a new session leaves the counts alone. With one, they start again from 0
  // even if there is no cell, or the cell is locked at that moment and keeps its old text.
  void after_success(const api::SendHookEventsResponse& answer, std::size_t sent) {
    output::debug_log(event_buffer_log,
                      "flush success: events_flushed={}, items_stored={}, subagents_created={}, sessions_created={}",
                      sent, answer.items_stored, answer.subagents_created.size(), answer.sessions_created.size());
    std::optional<std::string> newest = api::new_service_session_id(answer);
    if (!newest) return;
    prompt_count_ = 0;
    tool_call_count_ = 0;
    compaction_count_ = 0;
    if (!active_session_) return;
    if (std::optional<std::string> old = active_session_->try_replace(*newest)) {
      output::debug_log(event_buffer_log, "active_session_id updated: {} \u2192 {} \u2014 metrics reset", *old,
                        *newest);
    }
  }

  // Sends everything waiting, batch by batch, until nothing is left or an attempt fails in a way
  // that may pass. Success means that no batch is left to repeat: refused batches do not make it
  // an error but show in the drop count.
  runtime::Task<Result<void>> flush() {
    if (!service_session_id_) {
      output::debug_log(event_buffer_log, "flush skipped: no llm_session_id");
      co_return Result<void>::success();
    }
    take_channel_drops();
    if (!unsent_ && events_.empty() && dropped_event_count_ == 0) {
      output::debug_log(event_buffer_log, "flush skipped: no events");
      co_return Result<void>::success();
    }
    // Everything is taken out at once and total_bytes_ starts from 0; on a failure, what is left
    // is put back and measured afresh.
    std::deque<api::BufferedEvent> taken = std::exchange(events_, {});
    total_bytes_ = 0;
    // Placed in front, so the report of lost events goes ahead of the events that outlived them.
    if (dropped_event_count_ > 0) taken.push_front(overflow_event());

    while (unsent_ || !taken.empty()) {
      // A batch whose upload failed goes again first, exactly as it went (its id too).
      std::uint64_t batch_bytes = 0;
      // The exchange empties unsent_, which lets the loop move on to newer events after this
      // batch; a failure below fills it again.
      api::SendHookEventsRequest request =
          unsent_ ? *std::exchange(unsent_, std::nullopt) : next_batch(taken, batch_bytes);
      // next_batch() has already set the size of a new batch, so this sums up a repeated one. The
      // number serves the log line.
      if (batch_bytes == 0)
        for (const api::BufferedEvent& event : request.events) batch_bytes += event_size(event);
      output::debug_log(event_buffer_log,
                        "flushing {} events (~{}KB, batch={}, {} still queued) to llm_session {} (claude_session={}, "
                        "thread={})",
                        request.events.size(), batch_bytes / 1024, request.batch_id, taken.size(), *service_session_id_,
                        text::debug_optional(request.agent_session_id),
                        text::debug_optional(request.conversation_thread_id));
      output::debug_log("API", "sending {} hook events (batch={}) to llm_session {} (claude_session={}, thread={})",
                        request.events.size(), request.batch_id, *service_session_id_,
                        text::debug_optional(request.agent_session_id),
                        text::debug_optional(request.conversation_thread_id));
      // Passes a copy: the request is needed afterwards for its event count and, on failure, to be
      // sent again.
      std::variant<api::SendHookEventsResponse, AppError> outcome = co_await send(request);

      if (auto* answer = std::get_if<api::SendHookEventsResponse>(&outcome)) {
        after_success(*answer, request.events.size());
        continue;
      }
      const AppError& error = std::get<AppError>(outcome);
      // Example with ten events, one of them an overflow event reporting 4, and dropped_total_ at
      // 4: the pending count grows by 9 + 4 = 13 and dropped_total_ falls to 0. The sum goes from
      // 4 to 13, which is the nine new losses and the four old ones once each.
      if (refused_for_good(error)) {
        // Sending it again would be refused again, and every later event would wait behind it.
        dropped_event_count_ += events_represented(request.events);
        // What its BufferOverflow event reported is counted again above, not lost twice.
        dropped_total_ -= std::min(dropped_total_, overflow_reported(request.events));
        output::debug_logger::log_error(buffer_context,
                                        fmt::format("batch {} refused ({} events dropped): {}", request.batch_id,
                                                    request.events.size(), error.message()));
        // With more events waiting, the new losses are reported in this same upload. Otherwise
        // they stay pending, and should_flush() makes an upload due for them after the interval.
        if (!taken.empty()) taken.push_front(overflow_event());
        continue;
      }
      output::debug_logger::log_error(buffer_context, fmt::format("flush failed: {}", error.message()));
      // The service may have stored it and only its answer was lost: it goes again with the same
      // id, so that the service can drop the copy. What was not sent yet waits before anything newer.
      unsent_ = std::move(request);
      events_.insert(events_.begin(), std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end()));
      total_bytes_ = 0;
      // Counted from the events themselves, because what was put back may include an overflow
      // event that was not in the total before. The batch in unsent_ is not part of it.
      for (const api::BufferedEvent& event : events_) total_bytes_ += event_size(event);
      if (consecutive_failures_ < std::numeric_limits<std::uint32_t>::max()) ++consecutive_failures_;
      // The pause after a failure is measured from here, the end of the attempt, so a slow failing
      // upload does not use it up.
      last_flush_ = now();
      co_return error;
    }
    consecutive_failures_ = 0;
    last_flush_ = now();
    co_return Result<void>::success();
  }

  // The next batch of `taken`: at most max_batch_events events and max_batch_bytes (one event at
  // least, its size in `batch_bytes`), under a new id.
  api::SendHookEventsRequest next_batch(std::deque<api::BufferedEvent>& taken, std::uint64_t& batch_bytes) {
    // The ids and the version are those known now, not those at the time each event was queued.
    // They stay with the batch if it has to be repeated.
    std::vector<api::BufferedEvent> batch;
    batch_bytes = 0;
    while (!taken.empty() && batch.size() < max_batch_events) {
      const std::uint64_t size = event_size(taken.front());
      // The first event is exempt, so each call takes at least one and flush() cannot stall on a
      // large event. Events of 600,000 and 400,000 bytes would make 1,000,000, over 921,600, so
      // the second opens the next batch.
      if (!batch.empty() && batch_bytes + size > max_batch_bytes) break;
      batch_bytes += size;
      batch.push_back(std::move(taken.front()));
      taken.pop_front();
    }
    return api::SendHookEventsRequest{runtime::uuid_v4(), std::move(batch), agent_session_id_, thread_id_,
                                      claude_code_version_};
  }

  // A reference, so the runtime must outlive the task.
  runtime::Runtime& runtime_;
  std::shared_ptr<services::ApiClient> client_;
  std::string org_id_;
  EventBufferOptions options_;

  std::deque<api::BufferedEvent> events_;
  // The sum of event_size() over events_. Each change to the queue has to adjust it, since both
  // the flush rule and the byte limit rely on it.
  std::uint64_t total_bytes_ = 0;
  // Drops not yet put into an overflow event.
  std::uint64_t dropped_event_count_ = 0;
  // Dropped events already handed to a BufferOverflow event.
  std::uint64_t dropped_total_ = 0;
  // The batch whose upload failed in a way that may pass, to be sent again as it was.
  std::optional<api::SendHookEventsRequest> unsent_;
  ChannelDrops channel_drops_;
  std::optional<std::string> agent_session_id_;
  // None until a handle sets it; until then events gather and the limits alone remove them.
  std::optional<std::string> service_session_id_;
  std::optional<std::string> thread_id_;
  std::optional<std::string> claude_code_version_;
  // From agent session id to conversation thread id, kept for sessions that are resumed.
  std::map<std::string, std::string> thread_map_;
  // The end of the last attempt, whether it succeeded or failed, or the start of the buffer. A
  // flush that was skipped does not move it.
  Clock::time_point last_flush_;
  std::uint32_t consecutive_failures_ = 0;
  std::shared_ptr<ActiveSessionCell> active_session_;
  std::uint32_t prompt_count_ = 0;
  std::uint32_t tool_call_count_ = 0;
  std::uint32_t compaction_count_ = 0;
};

// The task's loop: waits for a command, a tick or the shutdown, and deals with one at a time. It
// owns the buffer, which therefore lives until the last upload is over.
runtime::Task<void> run_buffer(runtime::Runtime& runtime, std::unique_ptr<EventBuffer> buffer,
                               runtime::Channel<Command>::Receiver commands, std::shared_ptr<EventTicks> ticks) {
  runtime::ShutdownSignal& shutdown = runtime.shutdown_signal();
  for (;;) {
    auto woken = co_await runtime::first_of(commands.ready(), ticks->due(), shutdown.wait());
    if (woken.index() == 1) {
      co_await buffer->on_tick();
      // Called after the upload, so a tick that took several seconds is followed by one planned
      // for the future and not by a burst.
      ticks->handled();
      continue;
    }
    if (woken.index() == 0) {
      if (std::optional<Command> command = commands.try_receive()) {
        co_await buffer->apply(*command);
        continue;
      }
      // Woken with nothing to take while the channel is open: wait again. A closed channel with
      // nothing left falls through to the last upload.
      if (!commands.closed()) continue;
    }
    // Every handle is gone, or the runtime shuts down: one last upload.
    Result<void> flushed = co_await buffer->finalize();
    if (!flushed) {
      output::debug_logger::log_error(handle_context,
                                      fmt::format("final flush on drop failed: {}", flushed.error().message()));
    }
    co_return;
  }
}

}  // namespace

// What all copies of a handle share. When the last owner lets go, the sender goes with it and the
// channel closes, which is how run_buffer learns that it should finish.
struct EventBufferHandle::Shared {
  Shared(runtime::Runtime& runtime, runtime::Channel<Command>::Sender sender, ChannelDrops channel_drops)
      : runtime(runtime), sender(std::move(sender)), channel_drops(std::move(channel_drops)) {}
  runtime::Runtime& runtime;
  runtime::Channel<Command>::Sender sender;
  ChannelDrops channel_drops;

  void send_now(Command command) const {
    // Has to be read before the command is moved into the channel. A lost event adds to the drop
    // count; a lost setting leaves just the log line.
    const bool is_event = std::holds_alternative<Event>(command);
    if (!sender.try_send(std::move(command))) {
      output::debug_logger::log_error(handle_context, "channel full or closed \u2014 message dropped");
      if (is_event) channel_drops->fetch_add(1);
    }
  }
};

std::string ActiveSessionCell::get() const {
  std::shared_lock lock(mutex_);
  return text_;
}

std::optional<std::string> ActiveSessionCell::try_replace(std::string text) {
  std::unique_lock lock(mutex_, std::try_to_lock);
  // Gives up instead of waiting, so a reader holding the lock cannot hold up the buffer task.
  if (!lock.owns_lock()) return std::nullopt;
  return std::exchange(text_, std::move(text));
}

std::shared_ptr<EventTicks> timer_ticks(std::chrono::steady_clock::duration period) {
  return std::make_shared<TimerTicks>(period);
}

std::chrono::seconds event_upload_pause(std::uint32_t failures) {
  if (failures == 0) return std::chrono::seconds(0);
  // Capping the doublings keeps the shift in range however many failures there are. One to six
  // failures give 7, 14, 28, 56, 112 and then 224 cut to 120 s.
  const std::uint32_t doublings = std::min<std::uint32_t>(failures - 1, 5);
  return std::min(std::chrono::seconds(7 * (1 << doublings)), std::chrono::seconds(120));
}

bool retry_may_succeed(const AppError& error) {
  switch (error.kind()) {
    case AppError::Kind::Network:
    case AppError::Kind::ConnectionFailed:
    case AppError::Kind::ServerUnavailable:
    case AppError::Kind::RateLimited:
      return true;
    case AppError::Kind::Api:
      return error.status() == 408 || error.status() == 429 || error.status() >= 500;
    default:
      return false;
  }
}

std::chrono::milliseconds final_attempt_pause(std::uint32_t attempt) {
  // Attempts 1 to 5 give 250, 500, 1,000, 2,000 and 4,000 ms, and later ones stay there; 0 is
  // treated like 1.
  const std::uint32_t doublings = std::min<std::uint32_t>(attempt == 0 ? 0 : attempt - 1, 4);
  return std::chrono::milliseconds(250 << doublings);
}

std::string event_time_now() {
  return text::format_rfc3339(std::chrono::system_clock::now(), text::UtcSuffix::plus_zero);
}

// Builds both ends and starts the task. The clock must be filled in before the buffer is made,
// because its constructor reads the time, and the ticks must be taken out before the options are
// moved away. The buffer and the handles get the same drop counter.
EventBufferHandle EventBufferHandle::spawn(runtime::Runtime& runtime, std::shared_ptr<services::ApiClient> client,
                                           std::string org_id, EventBufferOptions options) {
  if (!options.clock) options.clock = [] { return Clock::now(); };
  std::shared_ptr<EventTicks> ticks = options.ticks ? options.ticks : timer_ticks(std::chrono::seconds(1));
  auto [sender, receiver] = runtime::Channel<Command>::open(runtime, event_buffer_capacity);
  auto channel_drops = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto buffer =
      std::make_unique<EventBuffer>(runtime, std::move(client), std::move(org_id), std::move(options), channel_drops);
  // Nobody joins the task: it ends by itself once every handle is gone.
  static_cast<void>(runtime.spawn(run_buffer(runtime, std::move(buffer), std::move(receiver), std::move(ticks))));
  return EventBufferHandle(std::make_shared<Shared>(runtime, std::move(sender), std::move(channel_drops)));
}

void EventBufferHandle::set_agent_session_id(std::string agent_session_id) const {
  shared_->send_now(SetAgentSessionId{std::move(agent_session_id)});
}

void EventBufferHandle::set_service_session_id(std::string service_session_id) const {
  shared_->send_now(SetServiceSessionId{std::move(service_session_id)});
}

void EventBufferHandle::set_claude_code_version(std::string version) const {
  shared_->send_now(SetClaudeCodeVersion{std::move(version)});
}

void EventBufferHandle::new_conversation_thread() const {
  shared_->send_now(GenerateThreadId{});
}

void EventBufferHandle::set_conversation_thread_id(std::string thread_id) const {
  shared_->send_now(SetConversationThreadId{std::move(thread_id)});
}

void EventBufferHandle::restore_thread_for_session(std::string agent_session_id) const {
  shared_->send_now(RestoreThreadForSession{std::move(agent_session_id)});
}

void EventBufferHandle::set_active_session_cell(std::shared_ptr<ActiveSessionCell> cell) const {
  shared_->send_now(SetActiveSessionCell{std::move(cell)});
}

void EventBufferHandle::push_event(types::api::BufferedEvent event, Count count) const {
  shared_->send_now(Event{std::move(event), count == Count::counted});
}

runtime::Task<Result<void>> EventBufferHandle::finalize() const {
  return finalize_with(std::nullopt);
}

runtime::Task<Result<void>> EventBufferHandle::finalize(std::chrono::steady_clock::time_point deadline) const {
  return finalize_with(deadline);
}

runtime::Task<Result<void>> EventBufferHandle::finalize_with(
    std::optional<std::chrono::steady_clock::time_point> deadline) const {
  // A copy of its own keeps the channel open and the runtime reference reachable during the wait,
  // even if the handle is destroyed meanwhile.
  std::shared_ptr<Shared> shared = shared_;
  // No structured bindings and no temporary argument in a co_await here: g++ 12 mishandles the
  // lifetimes of both in coroutines.
  auto reply = runtime::unbounded_channel<Result<void>>(shared->runtime);
  Command command = FinalizeBuffer{std::move(reply.first), deadline};
  if (!co_await shared->sender.send(std::move(command))) co_return Result<void>::success();
  std::optional<Result<void>> result = co_await reply.second.receive();
  // No answer came because the command was discarded unapplied; this counts as success, like a
  // closed channel.
  if (!result) co_return Result<void>::success();
  co_return std::move(*result);
}

namespace {

// The buffer task's counts and delivery; none once the task has ended.
runtime::Task<std::optional<StatsReply>> ask_event_buffer_stats(std::shared_ptr<EventBufferHandle::Shared> shared) {
  // Each question has its own reply channel, so answers to callers asking at the same time cannot
  // be mixed up.
  auto reply = runtime::unbounded_channel<StatsReply>(shared->runtime);
  Command command = Stats{std::move(reply.first)};
  if (!co_await shared->sender.send(std::move(command))) co_return std::nullopt;
  co_return co_await reply.second.receive();
}

}  // namespace

runtime::Task<EventBufferStats> EventBufferHandle::stats() const {
  std::optional<StatsReply> result = co_await ask_event_buffer_stats(shared_);
  co_return result ? result->counts : EventBufferStats{};
}

// Asks separately from stats(), so events may be added or sent between the two calls and their
// results may describe different moments.
runtime::Task<EventBufferDelivery> EventBufferHandle::delivery() const {
  std::optional<StatsReply> result = co_await ask_event_buffer_stats(shared_);
  co_return result ? result->delivery : EventBufferDelivery{};
}

}  // namespace vantrel::session
