/*
 * Sends a finished subagent's figures to the service and lets the model-written summary follow as
 * a second update. The completion loop takes a message off the channel, drops it if there is
 * nothing to record or no service session to record it under, and waits for the statistics upload
 * before it starts the summary task, which it does not wait for. Both updates go through
 * update_subagent under the same agent id but fill different fields. A failed upload is logged and
 * not retried, and the loop goes on.
 */
#include "session/subagent_completion.hpp"

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "output/debug_log.hpp"
#include "redact/redact_secrets.hpp"
#include "services/client/session_endpoints.hpp"

namespace vantrel::session {
namespace {

constexpr std::string_view summary_component = "HAIKU_SUMMARY";

// Lets a plain counter go out as an absent field: 0 becomes none, 3 stays 3. The token sums need
// no such step, as the tracker already leaves zero sums absent.
std::optional<std::uint32_t> when_not_zero(std::uint32_t count) {
  return count == 0 ? std::nullopt : std::optional<std::uint32_t>(count);
}

}  // namespace

// A substring search over the raw line, without parsing it as JSON: the match may lie at any
// depth, but the spacing after the colon must be one blank or none.
bool is_warmup_item(std::string_view item) {
  return item.find("\"content\": \"Warmup\"") != std::string_view::npos ||
         item.find("\"content\":\"Warmup\"") != std::string_view::npos;
}

types::api::UpdateSubagentRequest subagent_stats_request(const CompletedSubagent& done) {
  types::api::UpdateSubagentRequest request;
  request.input_tokens = done.input_tokens;
  request.output_tokens = done.output_tokens;
  request.cache_read_tokens = done.cache_read_tokens;
  request.cache_creation_tokens = done.cache_creation_tokens;
  request.estimated_cost_usd = done.estimated_cost_usd;
  request.stop_reason = done.stop_reason;
  request.started_at = done.started_at;
  request.ended_at = done.ended_at;
  request.thinking_block_count = when_not_zero(done.thinking_block_count);
  request.message_count = when_not_zero(done.message_count);
  request.tool_call_count = when_not_zero(done.tool_call_count);
  return request;
}

// The strings, the path and the shared pointers are taken by value because the task outlives the
// loop iteration that starts it. `runtime` is a reference and must outlive the task.
runtime::Task<void> subagent_summary_task(runtime::Runtime& runtime, std::string agent_id,
                                          std::filesystem::path transcript, std::string org_id,
                                          std::string service_session_id, std::shared_ptr<BriefService> briefs,
                                          std::shared_ptr<services::ApiClient> client) {
  output::debug_log(summary_component, "spawning summary generation for agent {}", agent_id);
  BriefResult brief = co_await briefs->get_brief(types::resources::BriefType::SubagentSummary);
  output::debug_log(summary_component, "using brief: from_cache={} is_fallback={} version_id={}", brief.from_cache,
                    brief.is_fallback, optional_version_text(brief.version_id));

  std::optional<std::string> summary;
  std::string failure;
  try {
    summary = co_await briefs->generate_summary(transcript, brief);
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (!summary) {
    output::debug_logger::log_error(summary_component,
                                    fmt::format("failed to generate summary for agent {}: {}", agent_id, failure));
    co_return;
  }
  output::debug_log(summary_component, "generated summary for agent {} ({} chars)", agent_id, summary->size());

  types::api::UpdateSubagentRequest request;
  // Model-written text leaves the machine only redacted.
  request.summary = redact::redact_secrets(*summary);
  request.brief_version_id = brief.version_id;
  // Stays empty when the call throws, so success is read from this and not from `failure`, whose
  // text could be empty.
  std::optional<types::api::UpdateSubagentResponse> answer;
  try {
    // The lambda borrows locals of this coroutine. They stay alive because the co_await keeps the
    // frame suspended until the blocking call has returned.
    answer = co_await runtime.run_blocking(
        [&] { return services::update_subagent(*client, org_id, service_session_id, agent_id, request); });
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (answer) {
    output::debug_log(summary_component, "uploaded summary for agent {}: external_id={} brief_version_id={}", agent_id,
                      answer->external_id.value_or(""), optional_version_text(brief.version_id));
  } else {
    output::debug_logger::log_error(summary_component,
                                    fmt::format("failed to upload summary for agent {}: {}", agent_id, failure));
  }
}

runtime::Task<void> subagent_completion_task(runtime::Runtime& runtime,
                                             runtime::UnboundedReceiver<CompletedSubagent> completed,
                                             std::shared_ptr<services::ApiClient> client, std::string org_id,
                                             std::shared_ptr<BriefService> briefs) {
  while (true) {
    std::optional<CompletedSubagent> next = co_await completed.receive();
    if (!next) break;
    const CompletedSubagent& done = *next;
    const double duration = done.duration_seconds.value_or(0.0);
    const std::uint64_t tokens = done.input_tokens.value_or(0) + done.output_tokens.value_or(0);
    // The tracker keeps no turn count of its own: a subagent with no transcript lines and no
    // messages did nothing.
    const bool empty = done.lines.empty() && done.message_count == 0;
    output::debug_log("SUBAGENT_COMPLETED", "agent_id={} type={} duration={:.1f}s tokens={} items={}{}", done.agent_id,
                      done.agent_type, duration, tokens, done.lines.size(), empty ? " (empty, skipping)" : "");
    if (empty) continue;
    if (done.service_session_id.empty()) {
      output::debug_log("SUBAGENT_STATS", "no service session for agent {}, nothing sent", done.agent_id);
      continue;
    }

    // A warm-up subagent still has its statistics sent below; the flag holds back the summary
    // alone. One matching line is enough.
    bool warmup = false;
    for (const std::string& item : done.lines) {
      if (is_warmup_item(item)) {
        warmup = true;
        break;
      }
    }

    const types::api::UpdateSubagentRequest stats = subagent_stats_request(done);
    std::string failure;
    try {
      co_await runtime.run_blocking(
          [&] { services::update_subagent(*client, org_id, done.service_session_id, done.agent_id, stats); });
    } catch (const std::exception& error) {
      failure = error.what();
      if (failure.empty()) failure = "unknown error";
    }
    if (!failure.empty()) {
      output::debug_logger::log_error("SUBAGENT_STATS",
                                      fmt::format("failed to update stats for agent {}: {}", done.agent_id, failure));
    }

    if (warmup) {
      output::debug_log(summary_component, "skipping summary for agent {}: warmup subagent", done.agent_id);
      continue;
    }
    // The tracker sets the path even when the file could not be read, but such a subagent has no
    // lines and no messages and was skipped above. A summary is therefore started only for a
    // transcript that had content.
    if (done.transcript_path) {
      runtime::Task<void> summary = subagent_summary_task(runtime, done.agent_id, *done.transcript_path, org_id,
                                                          done.service_session_id, briefs, client);
      [[maybe_unused]] std::future<void> detached = runtime.spawn(std::move(summary));
    }
  }
}

std::future<void> spawn_subagent_completion(runtime::Runtime& runtime,
                                            runtime::UnboundedReceiver<CompletedSubagent>& completed,
                                            std::shared_ptr<services::ApiClient> client, std::string org_id,
                                            std::shared_ptr<BriefService> briefs) {
  runtime::UnboundedReceiver<CompletedSubagent> taken = std::move(completed);
  {
    // A moved-from receiver should not stay with the caller, so it gets one from a fresh channel.
    // That channel's sender dies with `closed` at the end of this block, which leaves the new
    // receiver closed.
    auto closed = runtime::unbounded_channel<CompletedSubagent>(runtime);
    completed = std::move(closed.second);
  }
  return runtime.spawn(
      subagent_completion_task(runtime, std::move(taken), std::move(client), std::move(org_id), std::move(briefs)));
}

}  // namespace vantrel::session
