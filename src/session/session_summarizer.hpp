#pragma once
// The running summary of the agent's current session under the terminal interface: one task reads
// what is new in the session's transcript, asks the agent for a one-sentence summary, up to five
// to-dos and a one-word sentiment (at most once every 30 s), and publishes each changed result to
// the shared SummaryState, to the service (summary and short summary) and as a "SessionSummary"
// event.
//
//   SessionSummarizer summarizer = SessionSummarizer::spawn(rt);
//   summarizer.send(SummarizerCommand::update(agent_session_id));   // never waits
//   SummaryState shown = summarizer.state()->read();

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "runtime/channel.hpp"
#include "runtime/runtime.hpp"
#include "services/client/api_client.hpp"
#include "session/agent_files.hpp"
#include "session/event_buffer.hpp"

namespace vantrel::session {

struct SummaryState {
  std::vector<std::string> todos;
  std::optional<std::string> summary;
  std::optional<std::string> sentiment;
};

// The summary shared with the interface.
class SharedSummaryState {
 public:
  SummaryState read() const {
    std::shared_lock lock(mutex_);
    return state_;
  }
  void replace(SummaryState state) {
    std::unique_lock lock(mutex_);
    state_ = std::move(state);
  }

 private:
  mutable std::shared_mutex mutex_;
  SummaryState state_;
};

struct SummarizerCommand {
  struct Update {
    std::string agent_session_id;
  };
  struct SetApiContext {
    std::string org_id;
    std::string service_session_id;  // the service's
    std::shared_ptr<services::ApiClient> client;
  };
  struct SetEventBuffer {
    EventBufferHandle buffer;
  };
  struct Shutdown {};
  std::variant<Update, SetApiContext, SetEventBuffer, Shutdown> command;
};

inline constexpr std::size_t summarizer_channel_capacity = 8;
inline constexpr std::chrono::seconds summarizer_min_interval{30};

struct SummarizerOptions {
  // The monotonic clock of the 30 s rule; empty: std::chrono::steady_clock.
  std::function<std::chrono::steady_clock::time_point()> clock;
  // Where ~ is; empty: process_home().
  HomeLookup home;
  // The working directory the agent runs in; empty: the process's.
  std::function<std::optional<std::filesystem::path>()> cwd;
};

class SessionSummarizer {
 public:
  // Starts the task on `runtime`.
  static SessionSummarizer spawn(runtime::Runtime& runtime, SummarizerOptions options = {});

  // Never waits; false when the channel is full or closed.
  bool send(SummarizerCommand command) const { return sender_.try_send(std::move(command)); }
  const std::shared_ptr<SharedSummaryState>& state() const { return state_; }
  // Settled when the task has ended.
  std::shared_future<void> finished() const { return finished_; }

 private:
  SessionSummarizer(runtime::Channel<SummarizerCommand>::Sender sender, std::shared_ptr<SharedSummaryState> state,
                    std::shared_future<void> finished)
      : sender_(std::move(sender)), state_(std::move(state)), finished_(std::move(finished)) {}

  mutable runtime::Channel<SummarizerCommand>::Sender sender_;
  std::shared_ptr<SharedSummaryState> state_;
  std::shared_future<void> finished_;
};

// ~/.claude/projects/{project dir of cwd}/{session id}.jsonl; none without a home or a working
// directory, or for a session id that is not one plain file-name component.
std::optional<std::filesystem::path> resolve_transcript_path(std::string_view agent_session_id,
                                                             const std::optional<std::filesystem::path>& home,
                                                             const std::optional<std::filesystem::path>& cwd);

// What follows "=== TASK ===\n" up to the next "\n=== ", trimmed; none when missing or empty.
std::optional<std::string> extract_original_task(std::string_view text);

// The first balanced JSON object of a trimmed answer.
std::optional<std::string> extract_json_object(std::string_view text);

// The summary itself up to 120 bytes; else cut after 120 characters (or at the last space at
// byte 81 or later before that) with "..." appended.
std::string short_summary(std::string_view summary);

// The agent prompts: the first summary of a session, and an update of the previous one.
std::string full_summary_prompt();
std::string incremental_summary_prompt(const std::optional<std::string>& original_task,
                                       const std::optional<std::string>& previous_summary,
                                       const std::vector<std::string>& previous_todos,
                                       const std::optional<std::string>& previous_sentiment, std::string_view new_text);

}  // namespace vantrel::session
