/*
 * Follows subagents from start to stop and turns their transcripts into figures. A start stores
 * type and time under the agent id; a stop looks them up, checks the path, reads the file with
 * retries, measures the text in one pass, adds identity and duration, sends the result and then
 * erases the entries. Both maps are touched under `lock_` alone, and a stop keeps it through its
 * waits, so the entries it found cannot change before it erases them. Absent and unreadable
 * transcripts still produce a message, with empty figures.
 */
#include "session/subagent_tracker.hpp"

#include <fmt/format.h>

#include <exception>
#include <iostream>
#include <limits>
#include <nlohmann/json.hpp>
#include <unordered_set>
#include <utility>

#include "json/date_time.hpp"
#include "output/debug_log.hpp"
#include "runtime/runtime.hpp"
#include "session/cost_estimate.hpp"
#include "session/json_members.hpp"
#include "session/transcript_file.hpp"
#include "text/utf8.hpp"

namespace vantrel::session {

namespace {

constexpr std::string_view subagent_tracker_log = "SUBAGENT_TRACKER";
constexpr std::string_view error_context = "SUBAGENT_TRACKER";

// Stops at 4,294,967,295 instead of wrapping to 0.
std::uint32_t count_one_more(std::uint32_t count) {
  return count == std::numeric_limits<std::uint32_t>::max() ? count : count + 1;
}

// A usage figure: a non-negative integer, else 0.
std::uint64_t token_count(const nlohmann::json& usage, const char* key) {
  auto found = usage.find(key);
  // The parser stores a non-negative integer as unsigned, so 12 is accepted, while -5, 1.5, "12"
  // and null count as 0, as does an integer too large for 64 bits.
  if (found == usage.end() || !found->is_number_unsigned()) return 0;
  return found->get<std::uint64_t>();
}

std::optional<std::uint64_t> unless_zero(std::uint64_t sum) {
  if (sum == 0) return std::nullopt;
  return sum;
}

// The lines of a text: split at each "\n", a final empty piece after a closing "\n" left out.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Blank lines inside the text are kept: "a\n\nb\n" gives "a", "" and "b", and the loop ends
  // because `start` has reached the size, 5.
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// `ended_at` − `started_at` in whole milliseconds, as seconds; none unless both parse.
std::optional<double> transcript_span(const CompletedSubagent& figures) {
  if (!figures.started_at || !figures.ended_at) return std::nullopt;
  const json::DateTimeParse first = json::parse_rfc3339(*figures.started_at);
  const json::DateTimeParse last = json::parse_rfc3339(*figures.ended_at);
  if (!first.ok() || !last.ok()) return std::nullopt;
  // The cast cuts off fractions of a millisecond: 2,345.9 ms becomes 2,345 ms and is returned as
  // 2.345. Timestamps in reverse order give a negative span.
  const auto span =
      std::chrono::duration_cast<std::chrono::milliseconds>(last.value.time_point() - first.value.time_point());
  return static_cast<double>(span.count()) / 1000.0;
}

}  // namespace

CompletedSubagent measure_transcript(std::string_view text) {
  CompletedSubagent figures;
  figures.lines = split_lines(text);
  figures.line_count = static_cast<std::uint32_t>(std::min<std::size_t>(figures.lines.size(), UINT32_MAX));
  std::uint64_t input = 0, output = 0, cache_read = 0, cache_creation = 0;
  std::unordered_set<std::string> counted_messages;

  for (const std::string& line : figures.lines) {
    // With exceptions turned off, a broken line, such as a half-written last one, yields a
    // discarded value that is not an object and is skipped.
    const nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
    if (!record.is_object()) continue;
    // The first timestamp in file order is the start and the last one the end; they are not
    // compared. This comes before the record kind is checked, so records without a message, and
    // `api-request-blob` records too, can widen the span.
    if (const std::string* timestamp = json_string_member(record, "timestamp")) {
      if (!figures.started_at) figures.started_at = *timestamp;
      figures.ended_at = *timestamp;
    }
    if (record.contains("toolUseResult")) figures.tool_result_count = count_one_more(figures.tool_result_count);

    const std::string* type = json_string_member(record, "type");
    if (type && *type == "api-request-blob") continue;
    auto message = record.find("message");
    if (message == record.end() || !message->is_object()) continue;

    const std::string* role = json_string_member(*message, "role");
    if (role && *role == "user") {
      figures.user_message_count = count_one_more(figures.user_message_count);
    } else if (role && *role == "assistant") {
      // Every line of one message carries the same id and repeats its usage.
      const std::string* id = json_string_member(*message, "id");
      // Without an id each line counts as its own message. Otherwise the insert succeeds only once
      // per id: three lines of one message that each repeat 40 output tokens give 1 message and 40
      // tokens, not 120.
      const bool first_line_of_message = id == nullptr || counted_messages.insert(*id).second;
      if (first_line_of_message) figures.assistant_message_count = count_one_more(figures.assistant_message_count);
      auto content = message->find("content");
      if (content != message->end() && content->is_array()) {
        // Content is counted on every line, not just the first of a message, because each line
        // carries a different block. If those three lines hold a thinking, a text and a tool_use
        // block, both counters rise by 1.
        for (const nlohmann::json& item : *content) {
          if (!item.is_object()) continue;
          const std::string* item_type = json_string_member(item, "type");
          if (!item_type) continue;
          if (*item_type == "tool_use") figures.tool_call_count = count_one_more(figures.tool_call_count);
          if (*item_type == "thinking") figures.thinking_block_count = count_one_more(figures.thinking_block_count);
        }
      }
      // The last reason in the file wins; a line without one leaves the earlier value in place.
      if (const std::string* stop_reason = json_string_member(*message, "stop_reason"))
        figures.stop_reason = *stop_reason;
      auto usage = message->find("usage");
      if (first_line_of_message && usage != message->end() && usage->is_object()) {
        input = saturating_add(input, token_count(*usage, "input_tokens"));
        output = saturating_add(output, token_count(*usage, "output_tokens"));
        cache_read = saturating_add(cache_read, token_count(*usage, "cache_read_input_tokens"));
        cache_creation = saturating_add(cache_creation, token_count(*usage, "cache_creation_input_tokens"));
      }
    }
    // The first message that names a model decides, whatever its role.
    if (!figures.model) {
      if (const std::string* model = json_string_member(*message, "model")) figures.model = *model;
    }
  }

  // A transcript with assistant messages but no recorded reason is reported as a normal end; with
  // no assistant message the reason stays absent.
  if (!figures.stop_reason && figures.assistant_message_count > 0) figures.stop_reason = "end_turn";
  figures.input_tokens = unless_zero(input);
  figures.output_tokens = unless_zero(output);
  figures.cache_read_tokens = unless_zero(cache_read);
  figures.cache_creation_tokens = unless_zero(cache_creation);
  // Added in 64 bits because two 32-bit counts can exceed 32: 4,000,000,000 and 1,000,000,000 give
  // 5,000,000,000, which is then capped at 4,294,967,295.
  const std::uint64_t messages =
      static_cast<std::uint64_t>(figures.assistant_message_count) + figures.user_message_count;
  figures.message_count = static_cast<std::uint32_t>(std::min<std::uint64_t>(messages, UINT32_MAX));
  std::optional<std::string_view> model;
  if (figures.model) model = *figures.model;
  // The estimate gets the plain sums, zeros included, not the optional fields. `model` is a view
  // into `figures.model`, which must not change before this call.
  figures.estimated_cost_usd = estimate_cost_usd(model, input, output, cache_read, cache_creation);
  return figures;
}

ResolvedBrief fallback_brief_prompt(types::resources::BriefType type) {
  using types::resources::BriefType;
  std::string content;
  switch (type) {
    case BriefType::SubagentSummary:
      content =
          "Summarize what this Claude Code subagent accomplished in 2-3 sentences. Focus on the key actions taken and "
          "outcomes achieved.";
      break;
    case BriefType::QualityAssessment:
      content =
          "Assess the quality of this code or session transcript. Identify strengths, weaknesses, and areas for "
          "improvement.";
      break;
    case BriefType::SessionAnalysis:
      content = "Analyze this session transcript. Summarize the key activities, decisions made, and outcomes achieved.";
      break;
    case BriefType::ErrorDetection:
      content = "Review this content for errors, bugs, or issues. Identify each problem and suggest how to fix it.";
      break;
    case BriefType::ImprovementSuggestion:
      content = "Suggest improvements for this code or workflow. Focus on actionable, specific recommendations.";
      break;
  }
  return ResolvedBrief{.content = std::move(content), .is_fallback = true};
}

SubagentTracker::SubagentTracker(runtime::Runtime& runtime, runtime::UnboundedSender<CompletedSubagent> completed,
                                 SubagentTrackerOptions options)
    : runtime_(runtime), completed_(std::move(completed)), options_(std::move(options)) {
  // Empty options are filled in here once, so the other methods call them without a check.
  if (!options_.sleep) options_.sleep = [](std::chrono::milliseconds delay) { return runtime::sleep_for(delay); };
  if (!options_.clock) options_.clock = [] { return std::chrono::steady_clock::now(); };
  if (!options_.home) options_.home = process_home();
}

runtime::Task<void> SubagentTracker::on_start(std::string agent_id, std::string agent_type) {
  runtime::AsyncRwLock::Guard guard = co_await lock_.lock();
  output::debug_log(subagent_tracker_log, "start: agent_id={} type={}", agent_id, agent_type);
  // Must stay before the next statement, which moves `agent_id` away.
  start_times_[agent_id] = options_.clock();
  agent_types_[std::move(agent_id)] = std::move(agent_type);
}

runtime::Task<std::size_t> SubagentTracker::tracked() {
  runtime::AsyncRwLock::Guard guard = co_await lock_.lock_shared();
  co_return agent_types_.size();
}

// The transcript's text; none when it never appeared or could not be read (logged).
runtime::Task<std::optional<std::string>> SubagentTracker::read_with_retries(const std::filesystem::path& path) {
  const HomeLookup home = options_.home;
  // Each call repeats the whole path check, open and read, on the blocking side of the runtime
  // because it waits for the disk.
  auto read_once = [&] {
    return runtime_.run_blocking([&] { return read_transcript_if_present(path, agent_transcript_size_limit, home); });
  };
  constexpr int retries = static_cast<int>(std::size(transcript_retry_delays));
  Result<std::optional<std::string>> read = co_await read_once();
  // A read has three outcomes: an error, an empty value for a file that is not there, or the text.
  // Only the missing file is retried; an error ends the loop at once. Not counting read time, the
  // four attempts fall at 0, 100, 600 and 1,600 ms.
  if (read && !read.value()) {
    output::debug_log(subagent_tracker_log, "transcript {} not found, will retry", path.string());
    for (int retry = 1; retry <= retries && read && !read.value(); ++retry) {
      const std::chrono::milliseconds delay = transcript_retry_delays[retry - 1];
      co_await options_.sleep(delay);
      output::debug_log(subagent_tracker_log, "retry {} reading transcript {} (after {}ms)", retry, path.string(),
                        delay.count());
      read = co_await read_once();
      if (read && read.value()) {
        output::debug_log(subagent_tracker_log, "transcript {} read successfully on retry {}", path.string(), retry);
      }
    }
  }
  if (!read) {
    output::debug_logger::log_error(error_context, fmt::format("failed to read transcript {} after {} retries: {}",
                                                               path.string(), retries, read.error().message()));
    co_return std::nullopt;
  }
  if (!read.value()) {
    output::debug_log(subagent_tracker_log, "transcript not found after {} retries (likely 0-turn agent): {}", retries,
                      path.string());
    co_return std::nullopt;
  }
  std::string text = std::move(*read.value());
  // One invalid byte discards the whole transcript, and the caller gets the same empty result as
  // for a missing file.
  if (!text::is_valid_utf8(text)) {
    output::debug_logger::log_error(
        error_context, fmt::format("failed to read transcript {} after {} retries: {}", path.string(), retries,
                                   "stream did not contain valid UTF-8"));
    co_return std::nullopt;
  }
  co_return text;
}

// Static, with the tracker passed as a shared pointer by value, so that the suspended coroutine
// keeps it alive. The guard is a local and is released before that parameter goes away.
runtime::Task<void> SubagentTracker::on_stop(std::shared_ptr<SubagentTracker> tracker, std::string agent_id,
                                             std::string service_session_id, std::string agent_transcript_path) {
  runtime::AsyncRwLock::Guard guard = co_await tracker->lock_.lock();
  auto type = tracker->agent_types_.find(agent_id);
  std::string agent_type = type != tracker->agent_types_.end() ? type->second : "unknown";
  std::optional<std::chrono::steady_clock::time_point> started;
  if (auto found = tracker->start_times_.find(agent_id); found != tracker->start_times_.end()) started = found->second;

  Result<std::filesystem::path> checked = validate_agent_transcript_path(agent_transcript_path, tracker->options_.home);
  if (!checked) {
    output::debug_log(subagent_tracker_log, "transcript path rejected for agent {}: {}", agent_id,
                      checked.error().detail());
    co_return;
  }
  const std::filesystem::path path = checked.value();
  std::optional<std::string> text = co_await tracker->read_with_retries(path);

  // Assigns the whole struct, so the identity, path and duration have to be filled in afterwards.
  CompletedSubagent completed = text ? measure_transcript(*text) : CompletedSubagent{};
  completed.agent_id = agent_id;
  completed.agent_type = std::move(agent_type);
  completed.service_session_id = std::move(service_session_id);
  completed.transcript_path = path;
  completed.duration_seconds = transcript_span(completed);
  // The clock is the second choice because its span also includes the retry pauses, up to 1.6 s.
  // With no recorded start either, the duration stays absent.
  if (!completed.duration_seconds && started) {
    completed.duration_seconds = std::chrono::duration<double>(tracker->options_.clock() - *started).count();
  }
  output::debug_log(subagent_tracker_log, "stop: agent_id={} items={} turns={}", agent_id, completed.line_count,
                    completed.assistant_message_count);
  if (!tracker->completed_.send(std::move(completed))) {
    output::debug_logger::log_error(error_context, "failed to send completed subagent: sending on a closed channel");
  }
  // Reached even when the send failed, so a closed channel does not leave entries behind. An
  // exception on the way here does leave them.
  tracker->agent_types_.erase(agent_id);
  tracker->start_times_.erase(agent_id);
}

void SubagentTracker::spawn_stop(runtime::Runtime& runtime, std::shared_ptr<SubagentTracker> tracker,
                                 std::string agent_id, std::string service_session_id,
                                 std::string agent_transcript_path) {
  // The closure itself goes to spawn, not a task already made from it: a lambda coroutine's
  // captures live in the closure, which has to exist until the coroutine ends.
  auto task = [tracker = std::move(tracker), agent_id = std::move(agent_id),
               service_session_id = std::move(service_session_id),
               path = std::move(agent_transcript_path)]() -> runtime::Task<void> {
    try {
      co_await on_stop(tracker, agent_id, service_session_id, path);
    } catch (const std::exception& failure) {
      std::cerr << fmt::format("[SUBAGENT_TRACKER] on_stop task panicked: {}\n", failure.what());
    } catch (...) {
      std::cerr << "[SUBAGENT_TRACKER] on_stop task panicked: unknown failure\n";
    }
  };
  // The future is dropped, so nobody would see an exception stored in it; that is why the task
  // catches and prints its own failures.
  static_cast<void>(runtime.spawn(std::move(task)));
}

}  // namespace vantrel::session
