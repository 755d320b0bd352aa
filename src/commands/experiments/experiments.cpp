/*
 * Four experiments commands that parse normally and then fail: each throws a not-implemented error
 * that points to the dashboard, without a request to the service.
 */
#include "commands/experiments/experiments.hpp"

#include "errors/app_error.hpp"

namespace vantrel::commands::experiments {

// The parameters stay unnamed because neither is read; the signature must still match
// Handler<ExperimentsCreate>, whose default in ExperimentsHandlers is this function.
void run_create(const ExperimentsCreate&, CommandContext&) {
  throw AppError::not_implemented(
      "vantrel experiments create is not available yet — create experiments in the dashboard");
}

void run_list(const ExperimentsList&, CommandContext&) {
  throw AppError::not_implemented("vantrel experiments list is not available yet — view experiments in the dashboard");
}

void run_metrics(const ExperimentsMetrics&, CommandContext&) {
  throw AppError::not_implemented("vantrel experiments metrics is not available yet — view metrics in the dashboard");
}

void run_deploy(const ExperimentsDeploy&, CommandContext&) {
  throw AppError::not_implemented(
      "vantrel experiments deploy is not available yet — deploy experiment winners in the dashboard");
}

}  // namespace vantrel::commands::experiments
