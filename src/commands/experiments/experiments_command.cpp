/*
 * Builds the experiments family of the command line. Each block adds a leaf with a fresh record
 * and a handler, then ties arguments to that record's fields, so that the handler later receives
 * them filled. The family must exist first, since add_command builds a leaf's path from its
 * parent.
 */
#include "cli/arguments.hpp"
#include "cli/conventions.hpp"
#include "commands/command_builder.hpp"
#include "commands/experiments/experiments.hpp"

namespace vantrel::commands::experiments {

void add_experiments_command(CLI::App& root, cli::TreeState& tree, ExperimentsHandlers handlers) {
  // Shared by the leaves so that the same option is spelled and described alike; `show`, `metrics`
  // and `deploy` take no project.
  constexpr const char* kOrg = "-o,--org";
  constexpr const char* kOrgHelp = "Organization slug";
  constexpr const char* kProject = "-p,--project";
  constexpr const char* kProjectHelp = "Project slug";
  CLI::App& experiments = cli::make_family(*root.add_subcommand("experiments", "A/B test agent changes"));

  // The handler is copied out of `handlers`, which ends with this function, while the command runs
  // later.
  auto [create, create_record] =
      add_command<ExperimentsCreate>(experiments, "create", "Create a new experiment", tree, handlers.create);
  cli::add_positional(create, "<AGENT>", "Agent name", create_record.agent);
  cli::add_text(create, kOrg, kOrgHelp, create_record.org);
  cli::add_text(create, kProject, kProjectHelp, create_record.project);

  auto [list, list_record] = add_command<ExperimentsList>(experiments, "list", "List experiments", tree, handlers.list);
  cli::add_text(list, kOrg, kOrgHelp, list_record.org);
  cli::add_text(list, kProject, kProjectHelp, list_record.project);

  auto [show, show_record] =
      add_command<ExperimentsShow>(experiments, "show", "Show experiment details", tree, handlers.show);
  cli::add_positional(show, "<SLUG>", "Experiment slug (e.g., swift-amber-falcon)", show_record.slug);
  cli::add_text(show, kOrg, kOrgHelp, show_record.org);

  auto [metrics, metrics_record] =
      add_command<ExperimentsMetrics>(experiments, "metrics", "Show experiment metrics", tree, handlers.metrics);
  cli::add_positional(metrics, "<SLUG>", "Experiment slug", metrics_record.slug);
  cli::add_text(metrics, kOrg, kOrgHelp, metrics_record.org);

  auto [deploy, deploy_record] =
      add_command<ExperimentsDeploy>(experiments, "deploy", "Deploy experiment winner", tree, handlers.deploy);
  cli::add_positional(deploy, "<SLUG>", "Experiment slug", deploy_record.slug);
  // Kept as an optional text, so the handler sees whether it was given.
  cli::add_text(deploy, "-v,--variant", "Variant to deploy (control or variant)", deploy_record.variant);
  cli::add_text(deploy, kOrg, kOrgHelp, deploy_record.org);
}

}  // namespace vantrel::commands::experiments
