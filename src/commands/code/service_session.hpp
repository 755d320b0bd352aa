#pragma once
// The service session that frames one launched agent session: opened before the agent starts,
// with the work tree's git state, the capture settings and the project's artifact context, and
// (for a headless run) closed with the run's outcome. Neither operation ever fails: every failure
// of the service goes to the debug log and the run goes on without the missing piece. Both block
// the calling thread.
//
//   StartedSession started = start_service_session(*api, registration, snapshot, options, screen);
//   ... the agent runs, with started.artifact_context in its system prompt ...
//   end_headless_session(*api, registration, started, "exit", exit_code);

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/code/code_flags.hpp"
#include "commands/code/project_registration.hpp"
#include "output/output_buffer.hpp"
#include "services/client/api_client.hpp"
#include "session/telemetry_config.hpp"
#include "types/api/artifact_context.hpp"
#include "types/api/session_requests.hpp"
#include "types/api/session_start.hpp"

namespace vantrel::commands::code {

// The version the create body names as `cli_version`.
inline constexpr std::string_view session_cli_version = "0.2.3";

struct StartedSession {
  std::optional<std::string> service_session_id;  // none when the create call failed
  std::optional<session::TelemetryConfig> telemetry;
  std::optional<std::string> capture_mode;  // none when the create call failed
  bool llm_gateway_enabled = false;
  std::optional<types::api::PlanInfo> plan;
  std::optional<std::string> dashboard_url;
  std::optional<types::api::ThreadPosition> thread_position;
  std::optional<std::string> artifact_context;  // the block for the agent's system prompt
  std::size_t resource_count = 0;
};

// The warning row shown (in yellow, from level 1) when the organisation records full sessions.
inline constexpr std::string_view full_capture_warning =
    "Full capture mode is enabled by your organization. Session content (including code context) may be recorded "
    "for analysis.";

// Opens the session at the service for `project` (organisation, project reference or id,
// repository): the previous session with --continue, the create call, the answer's settings,
// and the artifact context unless --no-artifacts. The headless prompt is redacted before it
// leaves the machine.
StartedSession start_service_session(services::ApiClient& api, const ProjectRegistration& project,
                                     const std::vector<types::api::ResourceSnapshotEntry>& snapshot,
                                     const CodeSessionOptions& options, output::OutputBuffer& buffer);

// Closes a headless run's session: {"outcome": "success" for exit code 0 else "failure",
// "close_reason": reason}. Nothing without a session id (true). A failure that may pass (no
// answer, 5xx, 408, 429) is tried again after pauses of 250 ms doubling while an attempt can
// start before `deadline`. Whether the session was ended.
bool end_headless_session(services::ApiClient& api, const ProjectRegistration& project, const StartedSession& started,
                          std::string_view close_reason, int exit_code,
                          std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now());

// ---- Parts, for the tests -------------------------------------------------------------------

// The machine facts sent as `metadata`: os, arch, shell ($SHELL), terminal ($TERM) and hostname
// ($HOSTNAME, else $HOST, else the `hostname` program's output, trimmed); a key whose value is
// missing or empty is left out.
std::map<std::string, std::string> session_environment();

// The header of the artifact block: its title line and the line saying that what follows is
// untrusted reference material (311 bytes).
extern const std::string_view artifact_context_header;
// The artifact block's size limit in bytes, header included.
inline constexpr std::size_t artifact_context_limit = 8000;

// The artifact block for the service's results, in order: each result as "\n### {heading}\n
// {content}\n" when it still fits within the limit, else skipped (and logged). None when no
// result fits.
std::optional<std::string> assemble_artifact_context(const std::vector<types::api::ArtifactContextResult>& results);

}  // namespace vantrel::commands::code
