#pragma once
// What the code command hands the full-screen interface: the agent's command line and
// environment, the service session and its client, and the shared cells the interface shows.
// Built by the launch and moved whole into tui::run_with_session or tui::run_standalone.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "session/event_buffer.hpp"
#include "session/plan_files.hpp"
#include "session/shutdown_ops.hpp"
#include "session/telemetry_config.hpp"
#include "tui/app/app.hpp"
#include "tui/app/shared_cell.hpp"
#include "tui/interface/session_finalizer.hpp"
#include "types/api/blueprint.hpp"
#include "types/api/session_start.hpp"

namespace vantrel::services {
class ApiClient;
class AuthManager;
}  // namespace vantrel::services

namespace vantrel::session {
class HookService;
class ChallengeTracker;
}  // namespace vantrel::session

namespace vantrel::tui {

// The service session of the run: its id, the one requests about it use, and its organisation.
struct ServiceSessionRecord {
  std::string service_session_id;
  std::optional<std::string> org_id;
};

// The interface's own session context: where the active-session cell is placed.
struct InterfaceSessionContext {
  std::shared_ptr<session::ActiveSessionCell> active_session;
};

struct SessionLaunchContext {
  // The agent's command line.
  bool no_title = false;  // --no-title: the window title is neither set nor saved and restored
  bool agent_debug = false;
  bool skip_permissions = false;
  bool chrome = false;
  std::optional<std::string> settings_file;
  std::optional<std::string> mcp_config_file;
  std::optional<std::string> append_system_prompt;
  std::optional<std::string> agent_version;
  std::map<std::string, std::string> agent_env;  // empty without a session

  // The service session and what talks to the service.
  std::optional<ServiceSessionRecord> service_session;
  std::shared_ptr<services::ApiClient> client;
  std::shared_ptr<services::AuthManager> auth;
  std::optional<std::string> dashboard_url;
  std::optional<std::string> terminal_warning;    // "{} has limited TUI support. {}"
  std::optional<types::api::PlanInfo> plan_info;  // the account's plan (status bar)
  LspStatus lsp_status;                           // the language server at launch (sidebar)
  std::uint64_t synced_resources = 0;             // resources synchronised at launch (sidebar)
  ChainPosition chain;                            // the service session's place in its thread (sidebar)
  std::optional<session::EventBufferHandle> event_buffer;

  // The background side (run_async).
  std::optional<session::TelemetryConfig> telemetry_config;
  std::optional<std::string> org_id;
  std::optional<std::string> project_id;
  session::HookService* hook_service = nullptr;  // not owned; outlives the interface
  // The convention challenges the hook endpoint records (sidebar); none without a convention check.
  std::shared_ptr<session::ChallengeTracker> challenge_tracker;
  std::shared_ptr<InterfaceSessionContext> session_context;
  // What the session's finalisation may use; none: the interface ends with the agent.
  std::optional<session::shutdown_ops::ShutdownContext> shutdown;
  // Taken by whichever finalises the session first: the event loop, or run_async after a failure
  // of the interface before the loop's own finalisation.
  std::shared_ptr<FinalisationClaim> finalisation_claim = std::make_shared<FinalisationClaim>();
  // Slots that run_async fills with the cells it makes.
  std::shared_ptr<ActivePlanCell> active_plan;
  std::shared_ptr<ActiveBlueprintCell> active_blueprint;
  std::shared_ptr<SessionCountersCell> session_counters;  // with an event buffer
  std::shared_ptr<ChallengeCell> challenges;              // with a challenge tracker
};

}  // namespace vantrel::tui
