#pragma once

// `vantrel experiments …`: only `show` talks to the service; the others answer where to do it
// instead.

#include "cli/admin_records.hpp"
#include "commands/command_context.hpp"

namespace vantrel::commands::experiments {

void run_create(const cli::ExperimentsCreate& args, CommandContext& context);
void run_list(const cli::ExperimentsList& args, CommandContext& context);
void run_show(const cli::ExperimentsShow& args, CommandContext& context);
void run_metrics(const cli::ExperimentsMetrics& args, CommandContext& context);
void run_deploy(const cli::ExperimentsDeploy& args, CommandContext& context);

}  // namespace vantrel::commands::experiments
