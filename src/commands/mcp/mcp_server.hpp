#pragma once

// The tool server's handler: its description, the registry of the five tools, the dispatch of
// tools/list and tools/call, and the state every tool call shares.
//
//   auto state = std::make_shared<McpServerState>(runtime, org_override, project_override, api, auth);
//   auto server = std::make_shared<McpServer>(state);
//   co_await serve_protocol(runtime, channel, server, on_ready);
//
// Tool failures are results with `isError` true; only the dispatch answers with JSON-RPC errors
// (-32602 for an unknown tool name, unreadable arguments or a task request).

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "commands/mcp/mcp_protocol.hpp"
#include "commands/mcp/mcp_threads.hpp"
#include "errors/app_error.hpp"
#include "runtime/async_rw_lock.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"

namespace vantrel::services {
class ApiClient;
class AuthManager;
}  // namespace vantrel::services

namespace vantrel::commands::mcp {

// The organisation and the optional project a tool works on.
struct ContextPair {
  std::string org_id;
  std::optional<std::string> project_id;
  friend bool operator==(const ContextPair&, const ContextPair&) = default;
};

// Shared by the handler and every tool call in progress.
struct McpServerState {
  McpServerState(runtime::Runtime& runtime, std::optional<std::string> org_override,
                 std::optional<std::string> project_override, std::shared_ptr<services::ApiClient> api,
                 std::shared_ptr<services::AuthManager> auth)
      : runtime(runtime),
        org_override(std::move(org_override)),
        project_override(std::move(project_override)),
        api(std::move(api)),
        auth(std::move(auth)),
        workers(std::make_shared<WorkerPool>(runtime, kMaxCallsInFlight)) {}

  runtime::Runtime& runtime;
  const std::optional<std::string> org_override;
  const std::optional<std::string> project_override;
  const std::shared_ptr<services::ApiClient> api;
  const std::shared_ptr<services::AuthManager> auth;
  // The threads of the tools' blocking work (the vault, git, the service requests): one for each
  // request that may be in progress, so that no call waits for another's thread.
  const std::shared_ptr<WorkerPool> workers;
  // The current time (the window of the team activity tool, the ages it shows).
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };

  // The first context pair found, kept for the life of the process. Only tool_context reads or
  // writes it, holding the lock exclusively.
  runtime::AsyncRwLock resolved_lock;
  std::optional<ContextPair> resolved;
};

// One text for the agent and whether it reports a failure.
struct ToolResult {
  std::string text;
  bool is_error = false;
  friend bool operator==(const ToolResult&, const ToolResult&) = default;
};

using ToolRun = std::function<runtime::Task<ToolResult>(std::shared_ptr<McpServerState>)>;

// One entry of the registry.
struct ToolEntry {
  std::string_view name;
  std::string_view description;
  const nlohmann::json* input_schema;  // built once, shared by every listing
  // Reads the call's arguments into the tool's input: the run, or the reader's message.
  std::function<std::variant<ToolRun, std::string>(const std::optional<nlohmann::json>& arguments)> read;
};

// The failure text of a failed service call:
//   NotAuthenticated, AuthExpired   "Not authenticated with vantrel. Run `vantrel auth login` …"
//   ConnectionFailed, and Network for a refused connection or a time-out
//                                   "Cannot reach the vantrel API at {base URL}. Retry once …"
//   any other                       "vantrel API error: {message}"
// `api_base_url` names the service for a Network error, which carries no address of its own.
std::string error_text(const AppError& error, std::string_view api_base_url);

class McpServer final : public ProtocolHandler {
 public:
  explicit McpServer(std::shared_ptr<McpServerState> state);

  // The initialize result before the version is settled.
  static nlohmann::json get_info();
  // The five tools in the order they are registered; built once per process.
  static const std::vector<ToolEntry>& tool_router();
  // The tools/list result: every tool sorted by name, with name, description and inputSchema.
  static nlohmann::json list_tools();

  nlohmann::json server_info() const override { return get_info(); }
  runtime::Task<HandlerAnswer> handle_request(std::string method, nlohmann::json params) override;

  runtime::Task<HandlerAnswer> call_tool(nlohmann::json params);

 private:
  std::shared_ptr<McpServerState> state_;
};

}  // namespace vantrel::commands::mcp
