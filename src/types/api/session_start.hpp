#pragma once
// The service's answer to starting a session. It comes in two shapes, a flat object
// (`vantrel_session_id`, `telemetry_settings`, `session`) and the envelope (`data`, `meta`,
// `_links`); one record holds the members of both, all optional, and the functions below pick
// the values the launch uses from whichever shape arrived.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.hpp"
#include "types/api/session.hpp"

namespace vantrel::types::api {

// The organisation's settings for what a session records. Every field has a default; null is
// refused. Only `capture_mode` and `llm_gateway_enabled` change what the program does.
struct TelemetrySettings {
  std::string capture_mode = "structured";  // "full", "structured" or "minimal"
  bool retain_prompts = true;
  bool retain_tool_calls = true;
  bool retain_responses = false;
  bool retain_tool_results = false;
  std::uint32_t retention_days = 90;
  bool llm_gateway_enabled = false;  // whether `--llm-gateway` may start the local gateway
};

constexpr auto describe(json::Tag<TelemetrySettings>) {
  using R = TelemetrySettings;
  return json::record("TelemetrySettings", json::defaulted("capture_mode", &R::capture_mode, "structured"),
                      json::defaulted("retain_prompts", &R::retain_prompts, true),
                      json::defaulted("retain_tool_calls", &R::retain_tool_calls, true),
                      json::defaulted("retain_responses", &R::retain_responses, false),
                      json::defaulted("retain_tool_results", &R::retain_tool_results, false),
                      json::defaulted("retention_days", &R::retention_days, std::uint32_t{90}),
                      json::defaulted("llm_gateway_enabled", &R::llm_gateway_enabled, false));
}

// The organisation's billing plan.
struct PlanInfo {
  std::optional<std::string> plan_name;
  std::optional<std::string> plan_slug;
  std::optional<std::string> subscription_status;
  std::optional<bool> is_free;
  std::optional<std::int64_t> token_balance;  // may be negative
  std::optional<std::uint64_t> monthly_allocation;
  std::optional<std::string> current_period_end;  // kept as text
};

constexpr auto describe(json::Tag<PlanInfo>) {
  using R = PlanInfo;
  return json::record(
      "PlanInfo", json::optional("plan_name", &R::plan_name), json::optional("plan_slug", &R::plan_slug),
      json::optional("subscription_status", &R::subscription_status), json::optional("is_free", &R::is_free),
      json::optional("token_balance", &R::token_balance), json::optional("monthly_allocation", &R::monthly_allocation),
      json::optional("current_period_end", &R::current_period_end));
}

// The `meta` of the envelope shape.
struct SessionCreateMeta {
  std::optional<std::string> vantrel_session_id;  // kept, never consulted
  std::optional<TelemetrySettings> telemetry_settings;
  std::optional<PlanInfo> plan_info;
};

constexpr auto describe(json::Tag<SessionCreateMeta>) {
  using R = SessionCreateMeta;
  return json::record("SessionCreateMeta", json::optional("vantrel_session_id", &R::vantrel_session_id),
                      json::optional("telemetry_settings", &R::telemetry_settings),
                      json::optional("plan_info", &R::plan_info));
}

struct SessionCreateResponse {
  std::optional<Session> data;  // envelope shape
  std::optional<SessionCreateMeta> meta;
  std::optional<SessionLinks> links;              // key "_links"
  std::optional<Session> session;                 // flat shape
  std::optional<std::string> vantrel_session_id;  // kept, never consulted
  std::optional<TelemetrySettings> telemetry_settings;
};

constexpr auto describe(json::Tag<SessionCreateResponse>) {
  using R = SessionCreateResponse;
  return json::record("SessionCreateResponse", json::optional("data", &R::data), json::optional("meta", &R::meta),
                      json::optional("_links", &R::links), json::optional("session", &R::session),
                      json::optional("vantrel_session_id", &R::vantrel_session_id),
                      json::optional("telemetry_settings", &R::telemetry_settings));
}

// ---- Picking values out of either shape -------------------------------------------------------

// The started session: `data`, else `session`, else none.
const Session* started_session(const SessionCreateResponse& answer);
// The session's id, or the empty text when the answer holds no session.
std::string started_service_session_id(const SessionCreateResponse& answer);
// The settings under `meta` when there are any, else the top-level ones, else none.
const TelemetrySettings* chosen_telemetry_settings(const SessionCreateResponse& answer);
// The chosen settings' capture mode, "structured" without settings.
std::string chosen_capture_mode(const SessionCreateResponse& answer);
// The chosen settings' gateway permission, false without settings.
bool llm_gateway_allowed(const SessionCreateResponse& answer);
// The plan is read from `meta` only.
const PlanInfo* plan_of(const SessionCreateResponse& answer);
// The dashboard link of the top-level `_links` only.
std::optional<std::string> dashboard_link(const SessionCreateResponse& answer);

// The session's place in its thread; only meaningful (and only given) when the thread holds more
// than one session.
struct ThreadPosition {
  std::uint32_t position = 0;
  std::uint32_t total_in_thread = 0;
};
std::optional<ThreadPosition> thread_position(const SessionCreateResponse& answer);

// The debug-log line about the plan: "plan_info loaded: plan={} status={} balance={}" with
// "unknown" / "n/a" for missing values, or the line for an answer without a plan.
std::string plan_log_line(const PlanInfo* plan);

// ---- Capture modes ---------------------------------------------------------------------------

enum class CaptureMode { Full, Structured, Minimal };

// "full" and "minimal" name their modes; every other text, "structured" included, is Structured.
// Exact and case-sensitive, like the service's words.
CaptureMode capture_mode_from_text(std::string_view text);
// Whether the launch prints its notice about full capture.
inline bool is_full_capture(std::string_view text) {
  return text == "full";
}

}  // namespace vantrel::types::api
