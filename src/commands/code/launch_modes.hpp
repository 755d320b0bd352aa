#pragma once
// What the session run hands to the two launch modes that other parts of the program run: the
// full-screen interface (the agent in a pseudo-terminal, InterfaceLaunch) and the native
// agent observed by the sidecar (SidecarLaunch). The session run reaches them through
// LaunchSeams::run_interface and LaunchSeams::run_sidecar.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commands/code/code_flags.hpp"
#include "commands/code/launch_helpers.hpp"
#include "commands/code/launch_preparation.hpp"
#include "commands/code/llm_gateway_step.hpp"
#include "commands/code/project_registration.hpp"
#include "commands/code/service_session.hpp"
#include "commands/code_lsp/lsp_json.hpp"
#include "output/terminal.hpp"
#include "runtime/runtime.hpp"
#include "runtime/unique_fd.hpp"
#include "services/client/api_client.hpp"
#include "services/instances/instance_paths.hpp"
#include "services/sign_in/auth_manager.hpp"
#include "tui/interface/launch_context.hpp"

namespace vantrel::commands::code {

// The interface's share of the launch: the interface's own record, filled by the session run,
// and the preparation (settings file, hook endpoint, event buffer, the runtime they run on),
// which stays the run's and is released after the interface returns.
struct InterfaceLaunch {
  tui::SessionLaunchContext context;
  LaunchPreparation* preparation = nullptr;
};

// How the interface ended: the agent's exit code and, when it kept them, the session's figures.
struct InterfaceOutcome {
  int exit_code = 0;
  std::optional<SessionStatistics> statistics;
  // With a service session: what its end could not deliver.
  std::optional<session::SessionDelivery> delivery;
};

// The sidecar's share of a native launch. It observes the agent until it exits, finalises the
// session (transcript, events, the service session's end), stops the gateway, removes the
// auto-detected blueprint context when `auto_detected`, and ends the process itself.
struct SidecarLaunch {
  AgentChild agent;
  services::InstancePaths paths;
  runtime::UniqueFd log;  // the sidecar's private log, open for appending
  std::string org_id;
  std::optional<std::string> project_id;
  std::optional<std::string> service_session_id;
  std::string capture_mode;  // the service session's, else "structured"
  bool sensitive = false;
  bool auto_detected = false;
  std::filesystem::path blueprint_context;  // where the auto-detected context lies
  const StartedSession* session = nullptr;
  LaunchPreparation* preparation = nullptr;
  LlmGatewayHolder* gateway = nullptr;
  std::shared_ptr<services::ApiClient> api_client;  // ends the service session
  runtime::Runtime* runtime = nullptr;              // where the session's services run
  // Where the session's end says what could not be delivered; none: only the log says it.
  output::Terminal* terminal = nullptr;
};

// The sidecar over a native launch (commands/code/sidecar_daemon.hpp) until its shutdown; the
// process's exit code (0, or 1 when it could not start). Call it from a plain thread.
int run_sidecar_launch(SidecarLaunch& launch);

}  // namespace vantrel::commands::code
