#pragma once

// The service client's session and observability endpoints: creating, updating, ending, listing
// and importing sessions, listing a session's shares, updating a finished subagent and recording
// a prompt that ran against an organisation convention.
//
// Like every endpoint of the client (services/client/api_client.hpp), these are free functions over the
// shared ApiClient: synchronous, thread-safe, throwing AppError. Asynchronous callers run them on
// the runtime's blocking pool.
//
//   SessionCreateResponse started = create_session(client, org_id, body);
//   Session ended = end_session(client, org_id, types::api::started_service_session_id(started), end_body);
//
// Answers are decoded in one of three ways, and callers may rely on the difference:
//   create_session, import_sessions, list_sessions, send_hook_events, get_session_detail, get_session_insights,
//   list_shares, create_share, revoke_share
//       the client's decoding: Other "Failed to decode API response: {}" (logged with the body)
//   update_session, end_session
//       the session is read from the answer's `data` member, or from the whole answer when it has
//       none: Api with status 0 and "Failed to parse session response: {}"
//   update_subagent, log_convention_override
//       the envelope is read from the body's bytes: Network "error decoding response body: {}"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "services/client/api_client.hpp"
#include "types/api/convention_override.hpp"
#include "types/api/hook_events.hpp"
#include "types/api/session.hpp"
#include "types/api/session_import.hpp"
#include "types/api/session_list.hpp"
#include "types/api/session_requests.hpp"
#include "types/api/session_start.hpp"
#include "types/api/shares.hpp"
#include "types/api/subagent_update.hpp"

namespace vantrel::runtime {
class Runtime;
}

namespace vantrel::services {

// POST "/{org}/sessions". Any credentials in the body's `remote_url` are stripped before sending.
types::api::SessionCreateResponse create_session(ApiClient& client, std::string_view org_id,
                                                 const types::api::SessionCreateRequest& body);

// PATCH "/{org}/sessions/{session}".
types::api::Session update_session(ApiClient& client, std::string_view org_id, std::string_view service_session_id,
                                   const types::api::SessionUpdateRequest& body);

// POST "/{org}/sessions/{session}/end".
types::api::Session end_session(ApiClient& client, std::string_view org_id, std::string_view service_session_id,
                                const types::api::SessionEndRequest& body);

// POST "/{org}/sessions/import": one batch of past conversations.
types::api::ImportSessionsResponse import_sessions(ApiClient& client, std::string_view org_id,
                                                   const types::api::ImportSessionsRequest& body);

// GET "/{org}/sessions?per_page=…[&project_id=…][&user_id=…][&status=…][&started_after=…]", the
// values form-encoded, each optional pair only when given.
struct SessionListFilter {
  std::optional<std::string> project_id;
  std::optional<std::string> user_id;
  std::optional<std::string> status;
  std::optional<std::string> started_after;
};
types::api::SessionListResponse list_sessions(ApiClient& client, std::string_view org_id, std::uint32_t per_page,
                                              const SessionListFilter& filter = {});

// GET "/{org}/sessions/{session}": one session with its links.
types::api::SessionDetailResponse get_session_detail(ApiClient& client, std::string_view org_id,
                                                     std::string_view service_session_id);

// GET "/{org}/sessions/{session}/insights": the service's analysis of one session.
types::api::SessionInsightsResponse get_session_insights(ApiClient& client, std::string_view org_id,
                                                         std::string_view service_session_id);

// GET "/{org}/sessions/{session}/shares".
types::api::ShareListResponse list_shares(ApiClient& client, std::string_view org_id,
                                          std::string_view service_session_id);

// POST "/{org}/sessions/{session}/shares": a new share link. The one request that creates a share,
// for `sessions share` and the terminal interface alike. A share whose answer does not decode has
// been created all the same; the error says so only by its kind (Other, not Network).
types::api::CreateShareApiResponse create_share(ApiClient& client, std::string_view org_id,
                                                std::string_view service_session_id,
                                                const types::api::CreateShareRequest& body);

// DELETE "/{org}/sessions/{session}/shares/{share}": the revoked share. Every id is one path
// segment, however it is spelt.
types::api::ShareResponse revoke_share(ApiClient& client, std::string_view org_id, std::string_view service_session_id,
                                       std::string_view share_id);

// PATCH "/{org}/observability/sessions/{session}/subagents/{subagent}"; returns the envelope's
// `data`.
types::api::UpdateSubagentResponse update_subagent(ApiClient& client, std::string_view org_id,
                                                   std::string_view service_session_id, std::string_view subagent_id,
                                                   const types::api::UpdateSubagentRequest& body);

// POST "/{org}/observability/sessions/{session}/events": one batch of the session's events;
// returns the envelope's `data`. Events whose data cannot be flattened are left out of the body
// (types/api/hook_events.hpp) and logged.
types::api::SendHookEventsResponse send_hook_events(ApiClient& client, std::string_view org_id,
                                                    std::string_view service_session_id,
                                                    const types::api::SendHookEventsRequest& body);

// POST "/{org}/observability/sessions/{session}/transcript": one upload of transcript rows, `body`
// being the JSON object {"subagent_signals": [...], "turns": [...]}. The answer's body is not read;
// a status outside 200-299 or a transport failure is thrown as the mapped AppError.
void send_transcript(ApiClient& client, std::string_view org_id, std::string_view service_session_id, std::string body,
                     std::size_t turns, std::size_t signals);

// POST "/{org}/observability/convention_overrides"; returns the envelope's `data`.
types::api::ConventionOverrideResponse log_convention_override(ApiClient& client, std::string_view org_id,
                                                               const types::api::ConventionOverrideRequest& body);

// What the hook endpoint knows about a prompt that ran against a convention.
struct ConventionOverrideReport {
  std::string convention_id;
  std::string proposed_value;
  std::optional<std::string> agent_session_id;  // the agent's session of the prompt, when one is known
  std::string override_reason;
};

// Fire and forget: records the override as "pending" in a task on `runtime` and returns at once.
// Nobody waits for the task; its outcome reaches only the debug log. The task holds the client
// until its one request is answered or has failed.
void spawn_log_convention_override(runtime::Runtime& runtime, std::shared_ptr<ApiClient> client, std::string org_id,
                                   ConventionOverrideReport report);

}  // namespace vantrel::services
