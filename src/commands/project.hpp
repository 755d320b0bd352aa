#pragma once

// `vantrel project …`: the project commands. `list` and `info` talk to the service; the others
// answer where to do it instead.

#include "cli/admin_records.hpp"
#include "commands/command_context.hpp"

namespace vantrel::commands::project {

void run_create(const cli::ProjectCreate& args, CommandContext& context);
void run_list(const cli::ProjectList& args, CommandContext& context);
void run_info(const cli::ProjectInfo& args, CommandContext& context);
void run_update(const cli::ProjectUpdate& args, CommandContext& context);
void run_delete(const cli::ProjectDelete& args, CommandContext& context);

}  // namespace vantrel::commands::project
