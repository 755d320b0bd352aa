#pragma once

// `vantrel lsp …`: the language server commands.

#include "cli/agent_records.hpp"
#include "commands/command_context.hpp"

namespace vantrel::commands::lsp {

// `lsp start`: with --stdio, serves one client over standard input and output until the input
// ends or the client sends "exit" (--port is then ignored, and nothing but protocol messages
// reaches standard output); otherwise runs the TCP server on 127.0.0.1 (--port, or a free
// port) in the foreground until Ctrl-C.
void start(const cli::LspStart& args, CommandContext& context);

}  // namespace vantrel::commands::lsp
