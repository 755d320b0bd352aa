// `vantrel mcp serve`.

#include <fmt/format.h>
#include <unistd.h>

#include <csignal>

#include "commands/mcp/mcp.hpp"
#include "commands/mcp/mcp_config.hpp"
#include "commands/mcp/mcp_protocol.hpp"
#include "commands/mcp/mcp_server.hpp"
#include "errors/app_error.hpp"
#include "output/debug_log.hpp"
#include "runtime/lazy_runtime.hpp"
#include "runtime/runtime.hpp"
#include "services/client/api_client.hpp"
#include "services/sign_in/auth_manager.hpp"

namespace vantrel::commands::mcp {

namespace {

constexpr std::string_view mcp_serve_log = "MCP";

std::optional<std::string> override_of(const std::optional<std::string>& option, std::string_view variable) {
  // An option given wins whatever its value, an empty one included.
  if (option) return option;
  return env_var_non_empty(variable);
}

}  // namespace

void serve(const McpServe& args, CommandContext& context) {
  // A write to an agent that has gone is an ordinary write error, not the end of the process.
  std::signal(SIGPIPE, SIG_IGN);
  output::debug_log(mcp_serve_log, "starting stdio MCP server");
  ServiceConnection connection = context.connect();
  try {
    // The server starts whether or not a token is found; the tools report a missing sign-in.
    connection.auth->apply_token();
  } catch (const std::exception&) {
  }
  connection.client->set_auth_manager(connection.auth);

  runtime::Runtime& runtime = context.runtime.get();
  auto state = std::make_shared<McpServerState>(runtime, override_of(args.org, "VANTREL_ORG_ID"),
                                                override_of(args.project, "VANTREL_PROJECT_ID"), connection.client,
                                                connection.auth);
  // Calls still at the service when the serving ends finish before the runtime goes, as work on
  // its own blocking pool would.
  struct JoinWorkers {
    WorkerPool& workers;
    ~JoinWorkers() { workers.join(); }
  } join_workers{*state->workers};
  auto server = std::make_shared<McpServer>(state);
  // The agent ends its tool servers with SIGINT: it ends the serving like a closed input.
  runtime.shutdown_on_signals({SIGINT});
  auto channel = std::make_shared<DescriptorChannel>(runtime, STDIN_FILENO, STDOUT_FILENO);

  ProtocolOutcome outcome;
  try {
    outcome = runtime.block_on(serve_protocol(
        runtime, channel, server, [] { output::debug_log(mcp_serve_log, "server initialized, waiting for client"); }));
  } catch (const std::exception& failure) {
    throw AppError::other(fmt::format("MCP server terminated abnormally: {}", failure.what()));
  }
  if (outcome.kind == ProtocolOutcome::Kind::StartFailed) {
    throw AppError::other(fmt::format("MCP server failed to start: {}", outcome.failure));
  }
  output::debug_log(mcp_serve_log, "client disconnected, shutting down");
}

}  // namespace vantrel::commands::mcp
