/*
 * Answers the experiments commands with an error: no handler here reads its record or its context,
 * so arguments change nothing.
 */
#include "commands/experiments.hpp"

#include "commands/not_built.hpp"
#include "errors/app_error.hpp"

namespace vantrel::commands::experiments {

void run_create(const cli::ExperimentsCreate&, CommandContext&) {
  // Thrown, not printed: the entry prints an AppError once, and nothing is written to standard
  // output before.
  throw AppError::not_implemented(
      "vantrel experiments create is not available yet — create experiments in the dashboard");
}

void run_list(const cli::ExperimentsList&, CommandContext&) {
  throw AppError::not_implemented("vantrel experiments list is not available yet — view experiments in the dashboard");
}

// Passes its command name to fail_not_built rather than pointing to the dashboard as the others
// do.
void run_show(const cli::ExperimentsShow&, CommandContext&) { fail_not_built("vantrel experiments show"); }

void run_metrics(const cli::ExperimentsMetrics&, CommandContext&) {
  throw AppError::not_implemented("vantrel experiments metrics is not available yet — view metrics in the dashboard");
}

void run_deploy(const cli::ExperimentsDeploy&, CommandContext&) {
  throw AppError::not_implemented(
      "vantrel experiments deploy is not available yet — deploy experiment winners in the dashboard");
}

}  // namespace vantrel::commands::experiments
