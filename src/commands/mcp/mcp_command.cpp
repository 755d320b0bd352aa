/*
 * Adds an mcp family with a single serve subcommand to the command line, ties its --org and
 * --project options to fields of the command's record, and passes handlers.serve along as the code
 * behind it.
 */
#include "cli/arguments.hpp"
#include "cli/conventions.hpp"
#include "commands/command_builder.hpp"
#include "commands/mcp/mcp.hpp"

namespace vantrel::commands::mcp {

void add_mcp_command(CLI::App& root, cli::TreeState& tree, McpHandlers handlers) {
  CLI::App& mcp =
      cli::make_family(*root.add_subcommand("mcp", "MCP server exposing vantrel's institutional memory to agents"));
  auto [serve, record] = add_command<McpServe>(
      mcp, "serve", "Start the stdio MCP server (usually invoked by an MCP client)", tree, handlers.serve);
  cli::add_text(serve, "--org", "Organization external ID (overrides VANTREL_ORG_ID and git detection)", record.org);
  cli::add_text(serve, "--project", "Project external ID (overrides VANTREL_PROJECT_ID and git detection)",
                record.project);
}

}  // namespace vantrel::commands::mcp
