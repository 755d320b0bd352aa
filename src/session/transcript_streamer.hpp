#pragma once
// The transcript streamer: one task per session with a service session. It follows the agent's
// main transcript, turns its new records into turns and subagent signals, adds the turns of every
// finished subagent's transcript, and uploads them to POST
// "/{org}/observability/sessions/{session}/transcript".
//
//   session::TranscriptStreamerHandle streamer =
//       session::TranscriptStreamerHandle::spawn(rt, client, org_id, service_session_id, mode);
//   parts.transcript_paths = streamer.path_sink();     // hook handling binds paths through it
//   ...
//   streamer.finalize();                               // one last read and at most three uploads
//   streamer.release();                                // drop this handle's sender
//   streamer.finished().wait();
//
// What the task does:
// - Every cycle (2 s; the first at once; cycles that fall due during a long one follow back to
//   back) it reads what the bound transcript gained and uploads. Every 30th cycle it drops pending
//   subagent calls started 1,800 s ago or earlier.
// - Reading pauses while 500 turns or more wait. An upload takes at most 200 turns and every
//   signal; contents and raw lines are redacted first. A failed upload goes back in front; an
//   upload the service refuses for good (400, 413, 422) is dropped with a debug line.
// - Binding another path starts at its offset 0 with an empty pending map; binding the same path
//   does nothing. A subagent transcript is read whole 200 ms after its command: its turns but the
//   user's, marked with the call's tool-use id; its signals are discarded.
// - On Finalize, or once every sender is gone: one read, then at most three uploads, then the
//   task ends and whatever is left is discarded (and counted: undelivered_turns()). A Finalize
//   with a deadline, the last upload of a session, tries again after failures that may pass,
//   until the deadline.
// Commands go over an unbounded channel: sending never waits, and a command sent after the task
// has ended is dropped.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "runtime/unbounded_channel.hpp"
#include "session/agent_files.hpp"
#include "session/transcript_paths.hpp"
#include "session/transcript_reader.hpp"

namespace vantrel::runtime {
class Runtime;
}

namespace vantrel::services {
class ApiClient;
}

namespace vantrel::session {

inline constexpr std::chrono::seconds streamer_cycle{2};
inline constexpr std::uint32_t streamer_sweep_cycles = 30;
inline constexpr std::chrono::seconds pending_task_max_age{1'800};
inline constexpr std::size_t streamer_backpressure_turns = 500;
inline constexpr std::size_t streamer_batch_turns = 200;
inline constexpr std::uint32_t streamer_finalize_attempts = 3;
inline constexpr std::chrono::milliseconds subagent_read_delay{200};

struct SetTranscriptPath {
  std::filesystem::path path;
};
struct SubagentTranscript {
  std::filesystem::path path;
  std::string tool_use_id;
};
struct Finalize {
  // Set for the last upload of a session: failed uploads are tried again until then.
  std::optional<std::chrono::steady_clock::time_point> deadline;
};
using StreamerCommand = std::variant<SetTranscriptPath, SubagentTranscript, Finalize>;

struct TranscriptStreamerOptions {
  std::chrono::steady_clock::duration cycle = streamer_cycle;
  std::chrono::steady_clock::duration subagent_delay = subagent_read_delay;
  // The wall clock of the pending-call sweep; empty: std::chrono::system_clock.
  std::function<std::chrono::system_clock::time_point()> now;
  IncrementalReadOptions read;
};

class TranscriptStreamerHandle {
 public:
  // Starts the task on `runtime`, uploading through `client` under `org_id` and `service_session_id`.
  static TranscriptStreamerHandle spawn(runtime::Runtime& runtime, std::shared_ptr<services::ApiClient> client,
                                        std::string org_id, std::string service_session_id, TranscriptCapture mode,
                                        TranscriptStreamerOptions options = {});

  // Never wait; false when the task has ended or this handle was released.
  bool send(StreamerCommand command) const;
  bool finalize() const { return send(Finalize{}); }
  bool finalize(std::chrono::steady_clock::time_point deadline) const { return send(Finalize{deadline}); }
  // A sender for others (hook handling, the live-session discovery).
  std::optional<runtime::UnboundedSender<StreamerCommand>> sender() const { return sender_; }
  // Hook handling's seam: a main path binds, a subagent path is read.
  TranscriptPathSink path_sink() const;
  // Drops this handle's sender; the task finalises once every sender is gone.
  void release() { sender_.reset(); }
  // Ready once the task has ended; an exception of the task comes out of get().
  const std::shared_future<void>& finished() const { return finished_; }
  // Once finished: the turns the last uploads did not deliver (0 before).
  std::uint64_t undelivered_turns() const { return undelivered_->load(); }

 private:
  TranscriptStreamerHandle(runtime::UnboundedSender<StreamerCommand> sender, std::shared_future<void> finished,
                           std::shared_ptr<std::atomic<std::uint64_t>> undelivered)
      : sender_(std::move(sender)), finished_(std::move(finished)), undelivered_(std::move(undelivered)) {}
  std::optional<runtime::UnboundedSender<StreamerCommand>> sender_;
  std::shared_future<void> finished_;
  std::shared_ptr<std::atomic<std::uint64_t>> undelivered_;
};

// Whether `started_at` (RFC 3339) lies `pending_task_max_age` or more before `now`; a text that
// does not parse, or a start in the future, is not.
bool pending_task_expired(const PendingSubagentTask& task, std::chrono::system_clock::time_point now);

}  // namespace vantrel::session
