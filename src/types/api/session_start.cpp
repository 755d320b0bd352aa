/*
 * Reads launch values from a session-creation answer, trying the envelope members before the flat
 * ones where both exist. The other getters build on the two selectors for session and settings, so
 * the precedence is decided in one place. Returned pointers refer into the answer, which must
 * outlive them and stay unmodified while they are used.
 */
#include "types/api/session_start.hpp"

#include <fmt/format.h>

namespace vantrel::types::api {

const Session* started_session(const SessionCreateResponse& answer) {
  if (answer.data) return &*answer.data;
  if (answer.session) return &*answer.session;
  return nullptr;
}

std::string started_service_session_id(const SessionCreateResponse& answer) {
  const Session* session = started_session(answer);
  return session ? session->id : std::string();
}

const TelemetrySettings* chosen_telemetry_settings(const SessionCreateResponse& answer) {
  // One settings object is taken whole, never merged field by field: if the one under `meta`
  // leaves the gateway flag at false, a true in the top-level one has no effect.
  if (answer.meta && answer.meta->telemetry_settings) return &*answer.meta->telemetry_settings;
  if (answer.telemetry_settings) return &*answer.telemetry_settings;
  return nullptr;
}

std::string chosen_capture_mode(const SessionCreateResponse& answer) {
  const TelemetrySettings* settings = chosen_telemetry_settings(answer);
  return settings ? settings->capture_mode : std::string("structured");
}

bool llm_gateway_allowed(const SessionCreateResponse& answer) {
  const TelemetrySettings* settings = chosen_telemetry_settings(answer);
  return settings != nullptr && settings->llm_gateway_enabled;
}

const PlanInfo* plan_of(const SessionCreateResponse& answer) {
  if (answer.meta && answer.meta->plan_info) return &*answer.meta->plan_info;
  return nullptr;
}

std::optional<std::string> dashboard_link(const SessionCreateResponse& answer) {
  if (answer.links) return answer.links->dashboard;
  return std::nullopt;
}

std::optional<ThreadPosition> thread_position(const SessionCreateResponse& answer) {
  const Session* session = started_session(answer);
  if (session == nullptr || !session->thread_info) return std::nullopt;
  const ThreadInfo& info = *session->thread_info;
  // A total of 0 or 1 gives no position, while position 2 of 3 is returned unchanged; the position
  // is not checked against the total.
  if (info.total_in_thread <= 1) return std::nullopt;
  return ThreadPosition{info.position, info.total_in_thread};
}

std::string plan_log_line(const PlanInfo* plan) {
  if (plan == nullptr) return "no plan_info in session create response (older API or free tier)";
  // Only absence triggers the placeholders, so a balance of 0 prints as "0" and a negative one
  // keeps its sign.
  return fmt::format("plan_info loaded: plan={} status={} balance={}", plan->plan_name.value_or("unknown"),
                     plan->subscription_status.value_or("unknown"),
                     plan->token_balance ? std::to_string(*plan->token_balance) : std::string("n/a"));
}

CaptureMode capture_mode_from_text(std::string_view text) {
  if (text == "full") return CaptureMode::Full;
  if (text == "minimal") return CaptureMode::Minimal;
  // Unknown words land here instead of failing, so "FULL" gives Structured, not Full.
  return CaptureMode::Structured;
}

}  // namespace vantrel::types::api
