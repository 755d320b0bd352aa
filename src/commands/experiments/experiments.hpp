/*
 * Carries an experiments command from parse to handler: the parser fills one of the records, and
 * the function held for it in ExperimentsHandlers receives that record with the context. Absent
 * options stay empty optionals, so a handler can tell them from an empty string.
 */
#pragma once

// `vantrel experiments …`: only `show` talks to the service; the others answer where to do it
// instead.

#include <optional>
#include <string>

#include "cli/cli_fwd.hpp"
#include "cli/tree_state.hpp"
#include "commands/invocation.hpp"

namespace vantrel::commands::experiments {

using OptionalText = std::optional<std::string>;

// Equality compares field by field, so a parsed record can be checked against an expected one.
struct ExperimentsCreate {
  std::string agent;
  OptionalText org;
  OptionalText project;
  friend bool operator==(const ExperimentsCreate&, const ExperimentsCreate&) = default;
};
struct ExperimentsList {
  OptionalText org;
  OptionalText project;
  friend bool operator==(const ExperimentsList&, const ExperimentsList&) = default;
};
// Without `org`, run_show takes the organization of the detected project; a given one skips the
// detection.
struct ExperimentsShow {
  std::string slug;
  OptionalText org;
  friend bool operator==(const ExperimentsShow&, const ExperimentsShow&) = default;
};
struct ExperimentsMetrics {
  std::string slug;
  OptionalText org;
  friend bool operator==(const ExperimentsMetrics&, const ExperimentsMetrics&) = default;
};
struct ExperimentsDeploy {
  std::string slug;
  OptionalText variant;
  OptionalText org;
  friend bool operator==(const ExperimentsDeploy&, const ExperimentsDeploy&) = default;
};

void run_create(const ExperimentsCreate& args, CommandContext& context);
void run_list(const ExperimentsList& args, CommandContext& context);
void run_show(const ExperimentsShow& args, CommandContext& context);
void run_metrics(const ExperimentsMetrics& args, CommandContext& context);
void run_deploy(const ExperimentsDeploy& args, CommandContext& context);

// Each member starts as the real handler, so a caller may replace one, such as `show`, and keep
// the other four.
struct ExperimentsHandlers {
  Handler<ExperimentsCreate> create = run_create;
  Handler<ExperimentsList> list = run_list;
  Handler<ExperimentsShow> show = run_show;
  Handler<ExperimentsMetrics> metrics = run_metrics;
  Handler<ExperimentsDeploy> deploy = run_deploy;
};

void add_experiments_command(CLI::App& root, cli::TreeState& tree, ExperimentsHandlers handlers = {});

}  // namespace vantrel::commands::experiments
