#pragma once

// `vantrel org …`: the organisation commands. Only `info` talks to the service; the others
// answer where to do it instead.

#include "cli/admin_records.hpp"
#include "commands/command_context.hpp"

namespace vantrel::commands::org {

void run_info(const cli::OrgInfo& args, CommandContext& context);
void run_update(const cli::OrgUpdate& args, CommandContext& context);
void run_delete(const cli::OrgDelete& args, CommandContext& context);

}  // namespace vantrel::commands::org
