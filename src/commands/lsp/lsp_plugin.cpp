// `lsp install`, `lsp uninstall` and `lsp status`: the plug-in commands that `code` also offers.

#include "commands/code_lsp/plugin_commands.hpp"
#include "commands/lsp/lsp.hpp"

namespace vantrel::commands::lsp {

void run_install(const LspInstall& args, CommandContext& context) {
  code_lsp::install(args.project, context.terminal);
}

void run_uninstall(const LspUninstall& args, CommandContext& context) {
  code_lsp::uninstall(args.project, context.terminal);
}

void run_status(const LspStatus& args, CommandContext& context) {
  code_lsp::status(args.project, context.terminal);
}

}  // namespace vantrel::commands::lsp
