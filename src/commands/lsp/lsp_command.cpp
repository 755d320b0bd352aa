/*
 * Builds the `lsp` family of subcommands and ties each one's options to the record that its
 * handler receives. A parse that selects a subcommand fills that record and delivers it with the
 * handler taken from `handlers`, so tests can pass their own functions and leave the real ones
 * unrun.
 */
#include "cli/arguments.hpp"
#include "cli/conventions.hpp"
#include "commands/command_builder.hpp"
#include "commands/lsp/lsp.hpp"

namespace vantrel::commands::lsp {

void add_lsp_command(CLI::App& root, cli::TreeState& tree, LspHandlers handlers) {
  CLI::App& lsp = cli::make_family(*root.add_subcommand("lsp", "Code intelligence (LSP) for Claude Code"));

  auto [start, start_record] = add_command<LspStart>(
      lsp, "start", "Start LSP server (usually invoked by Claude Code plugin)", tree, handlers.start);
  cli::add_switch(start, "--stdio", "Use stdio transport instead of TCP", start_record.stdio);
  // Left out, the port stays an empty optional rather than 0, and that is how the handler learns
  // to take a free port.
  cli::add_number(start, "--port", "TCP port to listen on (default: ephemeral)", start_record.port);

  auto [install, install_record] =
      add_command<LspInstall>(lsp, "install", "Install vantrel-lsp plugin for Claude Code", tree, handlers.install);
  cli::add_switch(install, "-p,--project", "Install for current project only (default: user-wide)",
                  install_record.project);

  auto [uninstall, uninstall_record] =
      add_command<LspUninstall>(lsp, "uninstall", "Uninstall vantrel-lsp plugin", tree, handlers.uninstall);
  // The switch narrows the scope; without it `project` keeps its default false.
  cli::add_switch(uninstall, "-p,--project", "Uninstall from current project only", uninstall_record.project);

  auto [status, status_record] =
      add_command<LspStatus>(lsp, "status", "Check plugin installation status", tree, handlers.status);
  cli::add_switch(status, "-p,--project", "Check project-level installation", status_record.project);

  auto [doctor, doctor_record] =
      add_command<LspDoctor>(lsp, "doctor", "Diagnose the LSP setup (plugin, pinned binary, index, parsers, handshake)",
                             tree, handlers.doctor);
  cli::add_switch(doctor, "--json", "Output results as JSON (for scripting)", doctor_record.json);
}

}  // namespace vantrel::commands::lsp
