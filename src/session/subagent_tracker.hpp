#pragma once
// The subagent tracker of one agent session: it remembers when each subagent started, and when
// it stops it reads the subagent's transcript, measures it and hands one CompletedSubagent to
// the session's subagent-completion task over an unbounded channel.
//
//   auto [completed, finished] = runtime::unbounded_channel<session::CompletedSubagent>(rt);
//   auto tracker = std::make_shared<session::SubagentTracker>(rt, completed);
//   co_await tracker->on_start("a1", "Explore");
//   session::SubagentTracker::spawn_stop(rt, tracker, "a1", service_session, agent_transcript_path);
//   std::optional<CompletedSubagent> done = co_await finished.receive();
//
// The tracker's lock is held by each stop from its first look to its last step, across the
// transcript reads and the pauses between them (100, 500 and 1,000 ms while the file does not
// exist yet), so stops of concurrent subagents, and starts arriving meanwhile, take turns.
// The transcript is checked with validate_agent_transcript_path and read with the checked opener
// (session/transcript_file.hpp) at every attempt, at most 50 MiB.
//
// The agent writes one transcript line per content block, each line repeating its message's
// `usage`: assistant messages and their tokens count once per `message.id`. The agent's
// `api-request-blob` records (copies of what was sent to the model) are not messages of the
// subagent and count as lines only.
//
// Diagnostics go to the debug log under SUBAGENT_TRACKER; a transcript that cannot be read for
// another reason than its absence, and a completion task that is gone, are error lines.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "runtime/async_rw_lock.hpp"
#include "runtime/task.hpp"
#include "runtime/unbounded_channel.hpp"
#include "session/agent_files.hpp"
#include "types/resources/enumerations.hpp"

namespace vantrel::runtime {
class Runtime;
}

namespace vantrel::session {

// One finished subagent, as the completion task records it.
struct CompletedSubagent {
  std::string agent_id;
  std::string agent_type;          // "unknown" when no start was recorded
  std::string service_session_id;  // the service session, empty when none was known
  std::optional<std::filesystem::path> transcript_path;
  std::vector<std::string> lines;  // the transcript's lines in file order; empty when not read
  std::uint32_t line_count = 0;
  std::uint32_t assistant_message_count = 0;
  std::uint32_t user_message_count = 0;
  std::uint32_t message_count = 0;
  std::uint32_t tool_call_count = 0;
  std::uint32_t thinking_block_count = 0;
  std::uint32_t tool_result_count = 0;
  std::optional<std::uint64_t> input_tokens;  // each absent when its sum is 0
  std::optional<std::uint64_t> output_tokens;
  std::optional<std::uint64_t> cache_read_tokens;
  std::optional<std::uint64_t> cache_creation_tokens;
  std::optional<double> estimated_cost_usd;
  std::optional<std::string> model;
  std::optional<std::string> stop_reason;
  std::optional<std::string> started_at;
  std::optional<std::string> ended_at;
  std::optional<double> duration_seconds;
};

// The figures of a transcript's text (everything of CompletedSubagent but the identity, the path
// and the duration), as the stop reads them. Lines that are not JSON objects count as lines only.
CompletedSubagent measure_transcript(std::string_view text);

// A prompt for a kind of brief: the service's, or the built-in one.
struct ResolvedBrief {
  std::string content;
  std::optional<std::string> slug;
  std::optional<std::string> version_id;
  bool from_cache = false;
  bool is_fallback = false;
};

// The built-in prompt of a kind of brief (slug and version absent, is_fallback true).
ResolvedBrief fallback_brief_prompt(types::resources::BriefType type);

struct SubagentTrackerOptions {
  // The pause between transcript reads; empty: runtime::sleep_for.
  std::function<runtime::Task<void>(std::chrono::milliseconds)> sleep;
  // The monotonic clock of start times; empty: std::chrono::steady_clock.
  std::function<std::chrono::steady_clock::time_point()> clock;
  // Where ~ is; empty: process_home().
  HomeLookup home;
};

// The pauses before the retries of a transcript read.
inline constexpr std::chrono::milliseconds transcript_retry_delays[] = {
    std::chrono::milliseconds(100), std::chrono::milliseconds(500), std::chrono::milliseconds(1000)};

class SubagentTracker {
 public:
  SubagentTracker(runtime::Runtime& runtime, runtime::UnboundedSender<CompletedSubagent> completed,
                  SubagentTrackerOptions options = {});

  // Records the subagent's type and start time (replacing an earlier entry of the same id).
  runtime::Task<void> on_start(std::string agent_id, std::string agent_type);

  // The stop processing: reads, measures and sends the subagent (see above). An empty or
  // rejected path sends nothing and keeps the subagent's entries.
  static runtime::Task<void> on_stop(std::shared_ptr<SubagentTracker> tracker, std::string agent_id,
                                     std::string service_session_id, std::string agent_transcript_path);

  // Runs on_stop as a task of its own and returns at once; a failure that ends it is written to
  // standard error ("[SUBAGENT_TRACKER] on_stop task panicked: {}").
  static void spawn_stop(runtime::Runtime& runtime, std::shared_ptr<SubagentTracker> tracker, std::string agent_id,
                         std::string service_session_id, std::string agent_transcript_path);

  // How many subagents have started and not yet been measured.
  runtime::Task<std::size_t> tracked();

 private:
  runtime::Task<std::optional<std::string>> read_with_retries(const std::filesystem::path& path);

  runtime::Runtime& runtime_;
  runtime::UnboundedSender<CompletedSubagent> completed_;
  SubagentTrackerOptions options_;
  runtime::AsyncRwLock lock_;
  std::unordered_map<std::string, std::string> agent_types_;
  std::unordered_map<std::string, std::chrono::steady_clock::time_point> start_times_;
};

}  // namespace vantrel::session
