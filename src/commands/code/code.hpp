#pragma once

// `vantrel code` and `vantrel sidecar`: the commands that launch an agent session. One launch
// handler serves both: `sidecar` reaches it as the `code` record it stands for
// (code_for_sidecar). Both skip the process's background update check (they check in the launch).

#include "cli/cli_fwd.hpp"
#include "cli/tree_state.hpp"
#include "commands/code/code_records.hpp"
#include "commands/invocation.hpp"

namespace vantrel::commands::code {

// The launch handler of both commands: code::run (code_run.hpp) on the context's terminal and
// service connection.
void run_code(const Code& code, CommandContext& context);

struct CodeHandlers {
  Handler<Code> launch = run_code;
};

void add_code_command(CLI::App& root, cli::TreeState& tree, CodeHandlers handlers = {});
// `sidecar` runs `handlers.launch` with code_for_sidecar of its record.
void add_sidecar_command(CLI::App& root, cli::TreeState& tree, CodeHandlers handlers = {});

}  // namespace vantrel::commands::code
