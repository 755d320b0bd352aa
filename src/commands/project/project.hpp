/*
 * Pairs each project command's argument record with the function that runs it. add_project_command
 * fills a record from the command line and hands it to the matching entry of ProjectHandlers.
 * Optional fields stay empty when the option is not given, which lets a run function tell "not
 * given" from an empty text.
 */
#pragma once

// `vantrel project …`: the project commands. `list` and `info` talk to the service; the others
// answer where to do it instead.

#include <optional>
#include <string>

#include "cli/cli_fwd.hpp"
#include "cli/tree_state.hpp"
#include "commands/invocation.hpp"

namespace vantrel::commands::project {

using OptionalText = std::optional<std::string>;

struct ProjectCreate {
  std::string name;
  OptionalText org;
  friend bool operator==(const ProjectCreate&, const ProjectCreate&) = default;
};
struct ProjectList {
  OptionalText org;
  friend bool operator==(const ProjectList&, const ProjectList&) = default;
};
struct ProjectInfo {
  OptionalText project;
  OptionalText org;
  friend bool operator==(const ProjectInfo&, const ProjectInfo&) = default;
};
struct ProjectUpdate {
  OptionalText project;
  OptionalText org;
  OptionalText name;
  friend bool operator==(const ProjectUpdate&, const ProjectUpdate&) = default;
};
struct ProjectDelete {
  // A plain string, unlike the optional slug of info and update, because the command line makes
  // this option required.
  std::string project;
  OptionalText org;
  bool force = false;
  friend bool operator==(const ProjectDelete&, const ProjectDelete&) = default;
};

void run_create(const ProjectCreate& args, CommandContext& context);
void run_list(const ProjectList& args, CommandContext& context);
void run_info(const ProjectInfo& args, CommandContext& context);
void run_update(const ProjectUpdate& args, CommandContext& context);
void run_delete(const ProjectDelete& args, CommandContext& context);

// The defaults are the real run functions; a caller can replace single entries and keep the
// others.
struct ProjectHandlers {
  Handler<ProjectCreate> create = run_create;
  Handler<ProjectList> list = run_list;
  Handler<ProjectInfo> info = run_info;
  Handler<ProjectUpdate> update = run_update;
  Handler<ProjectDelete> remove = run_delete;
};

void add_project_command(CLI::App& root, cli::TreeState& tree, ProjectHandlers handlers = {});

}  // namespace vantrel::commands::project
