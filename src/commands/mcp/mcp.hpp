#pragma once

// `vantrel mcp serve`: the MCP server over standard input and output.

#include <optional>
#include <string>

#include "cli/cli_fwd.hpp"
#include "cli/tree_state.hpp"
#include "commands/invocation.hpp"

namespace vantrel::commands::mcp {

struct McpServe {
  std::optional<std::string> org;
  std::optional<std::string> project;
  friend bool operator==(const McpServe&, const McpServe&) = default;
};

// `mcp serve`: the tool server over standard input and output until the input ends or SIGINT
// arrives (exit 0). A start that fails before the handshake is done is the error "MCP server
// failed to start: {}". Standard output carries protocol messages only.
void serve(const McpServe& args, CommandContext& context);

struct McpHandlers {
  Handler<McpServe> serve = mcp::serve;
};

void add_mcp_command(CLI::App& root, cli::TreeState& tree, McpHandlers handlers = {});

}  // namespace vantrel::commands::mcp
