#pragma once

// `vantrel lsp …`: the language server commands.

#include <cstdint>
#include <optional>

#include "cli/cli_fwd.hpp"
#include "cli/tree_state.hpp"
#include "commands/invocation.hpp"

namespace vantrel::commands::lsp {

struct LspStart {
  bool stdio = false;
  std::optional<std::uint16_t> port;
  friend bool operator==(const LspStart&, const LspStart&) = default;
};
struct LspInstall {
  bool project = false;
  friend bool operator==(const LspInstall&, const LspInstall&) = default;
};
struct LspUninstall {
  bool project = false;
  friend bool operator==(const LspUninstall&, const LspUninstall&) = default;
};
struct LspStatus {
  bool project = false;
  friend bool operator==(const LspStatus&, const LspStatus&) = default;
};
struct LspDoctor {
  bool json = false;
  friend bool operator==(const LspDoctor&, const LspDoctor&) = default;
};

// `lsp start`: with --stdio, serves one client over standard input and output until the input
// ends or the client sends "exit" (--port is then ignored, and nothing but protocol messages
// reaches standard output); otherwise runs the TCP server on 127.0.0.1 (--port, or a free
// port) in the foreground until Ctrl-C.
void run_start(const LspStart& args, CommandContext& context);

// `lsp install`, `lsp uninstall` and `lsp status` on the context's terminal (code_lsp/plugin_commands.hpp).
void run_install(const LspInstall& args, CommandContext& context);
void run_uninstall(const LspUninstall& args, CommandContext& context);
void run_status(const LspStatus& args, CommandContext& context);

// `lsp doctor` (lsp_doctor.hpp) on the context's terminal; ends the process with status 1 when a
// check failed.
void run_doctor(const LspDoctor& args, CommandContext& context);

struct LspHandlers {
  Handler<LspStart> start = run_start;
  Handler<LspInstall> install = run_install;
  Handler<LspUninstall> uninstall = run_uninstall;
  Handler<LspStatus> status = run_status;
  Handler<LspDoctor> doctor = run_doctor;
};

void add_lsp_command(CLI::App& root, cli::TreeState& tree, LspHandlers handlers = {});

}  // namespace vantrel::commands::lsp
