#include "services/client/session_endpoints.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "json/json.hpp"
#include "runtime/runtime.hpp"
#include "services/client/api_url.hpp"
#include "text/debug_text.hpp"
#include "text/url_credentials.hpp"
#include "types/api/api_response.hpp"

namespace vantrel::services {
namespace {

namespace api = types::api;

// The session of an end or update answer, or Api(0, "Failed to parse session response: {}").
api::Session session_of_answer(const nlohmann::json& answer) {
  json::ReadResult<api::Session> session = api::session_from_answer(answer);
  if (!session)
    throw AppError::api(0, fmt::format("Failed to parse session response: {}", session.error().to_string()));
  return std::move(session).value();
}

// The body of the task that spawn_log_convention_override starts: one attempt, outcome logged.
void report_convention_override(ApiClient& client, const std::string& org_id,
                                const api::ConventionOverrideRequest& body) {
  try {
    api::ConventionOverrideResponse logged = log_convention_override(client, org_id, body);
    client.log("CONVENTION", fmt::format("violation logged successfully: id={}", logged.id));
  } catch (const std::exception& error) {
    client.log("ERROR", fmt::format("[CONVENTION] failed to log violation: {}", error.what()));
  }
}

}  // namespace

api::SessionCreateResponse create_session(ApiClient& client, std::string_view org_id,
                                          const api::SessionCreateRequest& body) {
  api::SessionCreateRequest sent = body;
  if (sent.remote_url) sent.remote_url = text::strip_url_credentials(*sent.remote_url);
  return client.post<api::SessionCreateResponse>(api_path({org_id, "sessions"}), json::write_compact(sent));
}

api::Session update_session(ApiClient& client, std::string_view org_id, std::string_view service_session_id,
                            const api::SessionUpdateRequest& body) {
  return session_of_answer(
      client.patch<nlohmann::json>(api_path({org_id, "sessions", service_session_id}), json::write_compact(body)));
}

api::Session end_session(ApiClient& client, std::string_view org_id, std::string_view service_session_id,
                         const api::SessionEndRequest& body) {
  return session_of_answer(client.post<nlohmann::json>(api_path({org_id, "sessions", service_session_id, "end"}),
                                                       json::write_compact(body)));
}

api::ImportSessionsResponse import_sessions(ApiClient& client, std::string_view org_id,
                                            const api::ImportSessionsRequest& body) {
  return client.post<api::ImportSessionsResponse>(api_path({org_id, "sessions", "import"}), json::write_compact(body));
}

api::SessionListResponse list_sessions(ApiClient& client, std::string_view org_id, std::uint32_t per_page,
                                       const SessionListFilter& filter) {
  const Query query = {{"per_page", std::to_string(per_page)},
                       {"project_id", filter.project_id},
                       {"user_id", filter.user_id},
                       {"status", filter.status},
                       {"started_after", filter.started_after}};
  return client.get<api::SessionListResponse>(api_path({org_id, "sessions"}, query));
}

api::SessionDetailResponse get_session_detail(ApiClient& client, std::string_view org_id,
                                              std::string_view service_session_id) {
  return client.get<api::SessionDetailResponse>(api_path({org_id, "sessions", service_session_id}));
}

api::SessionInsightsResponse get_session_insights(ApiClient& client, std::string_view org_id,
                                                  std::string_view service_session_id) {
  return client.get<api::SessionInsightsResponse>(api_path({org_id, "sessions", service_session_id, "insights"}));
}

api::ShareListResponse list_shares(ApiClient& client, std::string_view org_id, std::string_view service_session_id) {
  return client.get<api::ShareListResponse>(api_path({org_id, "sessions", service_session_id, "shares"}));
}

api::CreateShareApiResponse create_share(ApiClient& client, std::string_view org_id,
                                         std::string_view service_session_id, const api::CreateShareRequest& body) {
  return client.post<api::CreateShareApiResponse>(api_path({org_id, "sessions", service_session_id, "shares"}),
                                                  json::write_compact(body));
}

api::ShareResponse revoke_share(ApiClient& client, std::string_view org_id, std::string_view service_session_id,
                                std::string_view share_id) {
  return client.del<api::ShareResponse>(api_path({org_id, "sessions", service_session_id, "shares", share_id}));
}

api::UpdateSubagentResponse update_subagent(ApiClient& client, std::string_view org_id,
                                            std::string_view service_session_id, std::string_view subagent_id,
                                            const api::UpdateSubagentRequest& body) {
  client.log("API", fmt::format("updating subagent {} in session {} (summary={}, stop_reason={})", subagent_id,
                                service_session_id, body.summary.has_value(), body.stop_reason.value_or("none")));
  const std::string path =
      api_path({org_id, "observability", "sessions", service_session_id, "subagents", subagent_id});
  ApiRequest request = client.authorize(client.request("PATCH", path));
  request.http.body = json::write_compact(body);
  return decode_response_bytes<api::ApiResponse<api::UpdateSubagentResponse>>(client.fetch(request)).data;
}

api::SendHookEventsResponse send_hook_events(ApiClient& client, std::string_view org_id,
                                             std::string_view service_session_id,
                                             const api::SendHookEventsRequest& body) {
  api::SendHookEventsBody written = api::write_send_hook_events_request(body);
  for (const api::DroppedEvent& dropped : written.dropped) {
    client.log_error(fmt::format("event {} ({}) of batch {} left out: {}", dropped.index,
                                 body.events[dropped.index].event_type, body.batch_id, dropped.message));
  }
  return client
      .post<api::ApiResponse<api::SendHookEventsResponse>>(
          api_path({org_id, "observability", "sessions", service_session_id, "events"}), std::move(written.json))
      .data;
}

void send_transcript(ApiClient& client, std::string_view org_id, std::string_view service_session_id, std::string body,
                     std::size_t turns, std::size_t signals) {
  ApiRequest request = client.authorize(
      client.request("POST", api_path({org_id, "observability", "sessions", service_session_id, "transcript"})));
  request.http.body = std::move(body);
  client.log("API", fmt::format("sending {} turns + {} signals to transcript endpoint", turns, signals));
  static_cast<void>(client.fetch(request));
}

api::ConventionOverrideResponse log_convention_override(ApiClient& client, std::string_view org_id,
                                                        const api::ConventionOverrideRequest& body) {
  client.log("API", fmt::format("logging convention override: convention={}, proposed={}, session={}",
                                body.convention_id, body.proposed_value, text::debug_optional(body.agent_session_id)));
  ApiRequest request =
      client.authorize(client.request("POST", api_path({org_id, "observability", "convention_overrides"})));
  request.http.body = json::write_compact(body);
  api::ConventionOverrideResponse logged =
      decode_response_bytes<api::ConventionOverrideApiResponse>(client.fetch(request)).data;
  client.log("API", fmt::format("convention override logged: id={}", logged.id));
  return logged;
}

void spawn_log_convention_override(runtime::Runtime& runtime, std::shared_ptr<ApiClient> client, std::string org_id,
                                   ConventionOverrideReport report) {
  api::ConventionOverrideRequest body;
  body.convention_id = std::move(report.convention_id);
  body.proposed_value = std::move(report.proposed_value);
  body.override_reason = std::move(report.override_reason);
  body.outcome = "pending";
  body.agent_session_id = std::move(report.agent_session_id);

  auto task = [&runtime, client = std::move(client), org_id = std::move(org_id),
               body = std::move(body)]() -> runtime::Task<void> {
    co_await runtime.run_blocking([&] { report_convention_override(*client, org_id, body); });
  };
  // The future is dropped on purpose: nothing waits for the outcome.
  static_cast<void>(runtime.spawn(std::move(task)));
}

}  // namespace vantrel::services
