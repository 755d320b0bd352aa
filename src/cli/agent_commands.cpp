// `internal`, `lsp` and `mcp`: the commands that the coding agent runs.

#include "cli/arguments.hpp"
#include "cli/command_builders.hpp"
#include "cli/conventions.hpp"

namespace vantrel::cli {

// Options are bound by reference to fields of a record that add_leaf allocates. The subcommand's
// callback shares ownership of that record, so the references stay valid after this function
// returns; parsing fills the fields, and the callback then moves the record out.
void add_internal_command(CLI::App& root, TreeState& tree) {
  CLI::App& internal = make_family(
      *root.add_subcommand("internal", "Internal commands used by hooks (not for direct user invocation)"));
  // One generic lambda serves both subcommands: each add_leaf call turns a copy into a function
  // for its own record type, which wraps the record in Internal and stores it in
  // tree.parsed.command. It captures tree by reference, so tree must outlive the parse.
  const auto deliver = as_family_command<Internal>(tree);

  // The hook settings run "<exe> internal hook-handler --event E --port P --timeout T": these
  // options are a contract with them.
  auto [hook, hook_record] = add_leaf<InternalHookHandler>(
      internal, "hook-handler", "Handle all Claude Code hook events (unified handler)", deliver);
  // The field is a plain string, so without required() a missing option would pass as an empty
  // event.
  add_text(hook, "--event", "Hook event type", hook_record.event)->required();
  // The field's 16-bit type sets the range: 65535 is accepted and 65536 refused. When absent, the
  // field stays empty.
  add_number(hook, "--port", "Port for hook server in main process", hook_record.port);
  add_number(hook, "--timeout", "HTTP timeout (seconds) when forwarding to the main process", hook_record.timeout);

  auto [harness, harness_record] = add_leaf<InternalTestHarness>(
      internal, "test-harness", "Replay JSONL fixtures through hook infrastructure (integration testing)", deliver);
  // Needed here too: the parent's group is cleared only at the end, too late for this subcommand
  // to take it.
  harness.group("");
  add_text(harness, "--fixture", "Path to JSONL fixture file", harness_record.fixture)->required();
  add_text(harness, "--output", "Path for output JSON result file", harness_record.output)->required();
  add_switch(harness, "--fast", "Skip delay_ms between events", harness_record.fast);
  add_text(harness, "--org-id", "Organization external_id", harness_record.org_id);
  add_text(harness, "--project-id", "Project external_id", harness_record.project_id);
  add_switch(harness, "--no-sync", "Skip resource sync", harness_record.no_sync);
  // When absent, the record's initial 60 stays, and help shows it as the default.
  add_number(harness, "--timeout", "Max runtime seconds", harness_record.timeout);

  // Hidden from help but parsed when named. Set last: subcommands take their parent's group.
  internal.group("");
}

void add_lsp_command(CLI::App& root, TreeState& tree) {
  CLI::App& lsp = make_family(*root.add_subcommand("lsp", "Code intelligence (LSP) for Claude Code"));
  const auto deliver = as_family_command<Lsp>(tree);

  auto [start, start_record] =
      add_leaf<LspStart>(lsp, "start", "Start LSP server (usually invoked by Claude Code plugin)", deliver);
  add_switch(start, "--stdio", "Use stdio transport instead of TCP", start_record.stdio);
  add_number(start, "--port", "TCP port to listen on (default: ephemeral)", start_record.port);

  auto [install, install_record] = add_leaf<LspInstall>(lsp, "install", "Install vantrel-lsp plugin for Claude Code", deliver);
  // Both spellings belong to one switch, so `-p --project` counts as a repeat and is refused.
  add_switch(install, "-p,--project", "Install for current project only (default: user-wide)", install_record.project);

  auto [uninstall, uninstall_record] = add_leaf<LspUninstall>(lsp, "uninstall", "Uninstall vantrel-lsp plugin", deliver);
  add_switch(uninstall, "-p,--project", "Uninstall from current project only", uninstall_record.project);

  auto [status, status_record] = add_leaf<LspStatus>(lsp, "status", "Check plugin installation status", deliver);
  add_switch(status, "-p,--project", "Check project-level installation", status_record.project);

  auto [doctor, doctor_record] = add_leaf<LspDoctor>(
      lsp, "doctor", "Diagnose the LSP setup (plugin, pinned binary, index, parsers, handshake)", deliver);
  add_switch(doctor, "--json", "Output results as JSON (for scripting)", doctor_record.json);
}

void add_mcp_command(CLI::App& root, TreeState& tree) {
  CLI::App& mcp = make_family(*root.add_subcommand("mcp", "MCP server exposing vantrel's institutional memory to agents"));
  // The only subcommand is still wrapped in its family, giving Mcp{McpServe{...}}.
  auto [serve, record] = add_leaf<McpServe>(mcp, "serve", "Start the stdio MCP server (usually invoked by an MCP client)",
                                            as_family_command<Mcp>(tree));
  // An absent option leaves the field empty, while `--org=` stores an empty string, so the two
  // stay distinguishable.
  add_text(serve, "--org", "Organization external ID (overrides VANTREL_ORG_ID and git detection)", record.org);
  add_text(serve, "--project", "Project external ID (overrides VANTREL_PROJECT_ID and git detection)", record.project);
}

}  // namespace vantrel::cli
