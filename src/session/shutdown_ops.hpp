#pragma once
// The end of an observed session: the transcript streamer and the event buffer drained, a short
// summary of the transcript asked of the agent, the per-model usage and the repository's diff
// figures gathered, and the service session ended with how the agent really ended. The sidecar
// awaits it directly; the full-screen interface runs it on a thread of its own and shows the
// progress steps.
//
//   shutdown_ops::ShutdownContext context{.org_id = org, .service_session_id = id, .client = api, ...};
//   co_await shutdown_ops::finalize_session(rt, context, [](std::uint8_t step) { ... }, exit_code);
//
// Progress steps, in the order sent: 0 and 1 around the event buffer's last upload (only with a
// buffer); 2 before the summary, 3 after it, 4 after the model usage, 5 after the end request
// (2–5 only when the session can be ended); 6 last, always. Nothing here throws: every failure is
// written to the debug log (component SHUTDOWN) and the next step runs.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "services/client/api_client.hpp"
#include "session/agent_files.hpp"
#include "session/event_buffer.hpp"
#include "session/session_delivery.hpp"
#include "session/session_end_signal.hpp"
#include "session/telemetry_state.hpp"
#include "types/api/model_token_usage.hpp"

namespace vantrel::session {
class TranscriptStreamerHandle;
}

namespace vantrel::session::shutdown_ops {

// The agent's main transcript as it becomes known: the sidecar's discovery fills it while the
// session runs, the finalisation reads it at the end.
class TranscriptSlot {
 public:
  void set(std::filesystem::path path);
  std::optional<std::filesystem::path> get() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> path_;
};

// Everything the finalisation may use; a missing member only skips the work that needs it.
struct ShutdownContext {
  std::optional<std::string> org_id;
  // The service session id, used when the active-session cell holds none.
  std::optional<std::string> service_session_id;
  // The session the statistics snapshot is made under; no snapshot without it.
  std::optional<std::string> stats_service_session_id;
  // An explicit transcript path; it wins over the one built from the agent's session id.
  std::shared_ptr<TranscriptSlot> transcript_path;
  std::optional<session::EventBufferHandle> event_buffer;
  std::shared_ptr<services::ApiClient> client;
  std::shared_ptr<session::ActiveSessionCell> active_session;
  std::shared_ptr<session::SharedTelemetry> telemetry;
  // Told to finish (a last read and upload) and awaited for at most streamer_limit.
  std::shared_ptr<session::TranscriptStreamerHandle> streamer;
  std::chrono::milliseconds streamer_limit{5000};
  // The agent's SessionEnd hook, waited for at most session_end_limit before the event buffer's
  // last upload, so that the event is part of it.
  std::shared_ptr<session::SessionEndSignal> session_end;
  std::chrono::milliseconds session_end_limit{3000};
  std::chrono::milliseconds summary_limit{10000};
  // From the start of the finalisation: the last uploads and the end request are tried again
  // after failures that may pass (no answer, 5xx, 408, 429) until then.
  std::chrono::milliseconds end_limit{14000};
  // Where the home directory comes from (the transcript checks) and where git runs.
  session::HomeLookup home = session::process_home();
  std::optional<std::filesystem::path> working_dir;
  // Where the finalisation leaves what it could not deliver, for whoever reports it (the
  // interface's finalisation runs on a thread of its own).
  std::shared_ptr<session::DeliverySlot> delivery;
};

// A send never blocks and is ignored when nobody listens.
using ProgressSender = std::function<void(std::uint8_t step)>;

// The session's figures at its end: what the finalisation reports, and what the full-screen
// interface hands back for the end-of-run summary (with the time since the session started).
struct SessionStats {
  std::string service_session_id;
  std::chrono::system_clock::time_point start_time;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t cache_read_tokens = 0;
  std::uint64_t cache_creation_tokens = 0;
  std::uint64_t total_tokens = 0;
  double cost = 0;
  std::map<std::string, types::api::ModelTokenUsage> model_metrics;
  std::optional<std::string> agent_session_id;
  std::uint64_t elapsed_seconds = 0;

  // Zero figures, starting at `now`.
  static SessionStats create(std::string service_session_id, std::chrono::system_clock::time_point now);
  // now − start in whole seconds, never below 0.
  void update_elapsed(std::chrono::system_clock::time_point now);
  // The token figures (total = input + output), the cost (0 when unknown), the per-model usage and
  // the agent's session id of a telemetry state.
  void take_telemetry(const session::TelemetryState& state);
};

struct DiffFigures {
  std::optional<std::uint32_t> files_changed;
  std::optional<std::uint32_t> insertions;
  std::optional<std::uint32_t> deletions;
  bool operator==(const DiffFigures&) const = default;
};

struct ParsedSummary {
  std::optional<std::string> full;
  std::optional<std::string> short_summary;
  bool operator==(const ParsedSummary&) const = default;
};

// The fixed request for the summary (three lines, no newline at the end).
std::string summary_prompt();

// Needs stats_service_session_id and telemetry.
std::optional<SessionStats> snapshot_session_stats(const ShutdownContext& context);

// ~/.claude/projects/<the agent's directory name for cwd>/<id>.jsonl; none without a home or
// working directory.
std::optional<std::filesystem::path> transcript_path(std::string_view agent_session_id, const session::HomeLookup& home,
                                                     const std::optional<std::filesystem::path>& cwd);

// The path when the main-transcript check accepts it (its canonical form); none otherwise.
std::optional<std::filesystem::path> validate_transcript_path(const std::filesystem::path& path,
                                                              const session::HomeLookup& home);

// The figures of the last non-blank line of `git diff --stat` output; 0, 0, 0 for none.
DiffFigures diff_figures_from_output(std::string_view output);
// `git diff --stat HEAD` in `cwd` (the process's own when none); all absent when git fails.
DiffFigures git_diff_stats(const std::optional<std::filesystem::path>& cwd);

// The agent's reply read as {"short","full"} (fences allowed), else used raw.
ParsedSummary parse_summary_reply(std::string_view reply);

// The whole finalisation; never throws. `exit_code`: the agent's exit status (a signal counts as
// 1), 0 after a stop request. Gives what was not delivered (also left in context.delivery):
// the streamer's turns (at least 1 when it did not finish in time), the event buffer's events and
// drops, and whether the end request went through (true when there was no session to end).
runtime::Task<session::SessionDelivery> finalize_session(runtime::Runtime& runtime, ShutdownContext context,
                                                         ProgressSender progress, std::uint32_t exit_code);

}  // namespace vantrel::session::shutdown_ops
