/*
 * Holds the parsed arguments of each blueprint subcommand, the functions that carry them out, and
 * the call that puts the family on the command line. Parsing fills one of the argument records,
 * and the matching entry of the handler table receives it together with the command context. The
 * initial values in the records are the defaults that apply when an option is not given.
 */
#pragma once

// `vantrel blueprint …`: AI-powered project planning with epics and executable tasks.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_fwd.hpp"
#include "cli/tree_state.hpp"
#include "commands/invocation.hpp"

namespace vantrel::commands::blueprint {

using OptionalText = std::optional<std::string>;

struct BlueprintCreate {
  std::vector<std::string> goal;  // every word after the first goal word, dashes included
  OptionalText from;
  std::vector<std::string> artifacts;
  // Goes to the agent unchanged as its --model value and is also recorded in the plan behind
  // "claude-", so the default gives "claude-opus".
  std::string model = "opus";
  std::uint32_t max_turns = 30;
  bool json = false;
  bool dry_run = false;
  friend bool operator==(const BlueprintCreate&, const BlueprintCreate&) = default;
};
struct BlueprintList {
  bool json = false;
  friend bool operator==(const BlueprintList&, const BlueprintList&) = default;
};
struct BlueprintShow {
  std::string id;
  bool json = false;
  friend bool operator==(const BlueprintShow&, const BlueprintShow&) = default;
};
struct BlueprintReview {
  OptionalText id;
  friend bool operator==(const BlueprintReview&, const BlueprintReview&) = default;
};
struct BlueprintTasks {
  OptionalText status;
  OptionalText blueprint;
  bool json = false;
  friend bool operator==(const BlueprintTasks&, const BlueprintTasks&) = default;
};
struct BlueprintStart {
  std::string id;
  friend bool operator==(const BlueprintStart&, const BlueprintStart&) = default;
};
struct BlueprintComplete {
  std::string id;
  friend bool operator==(const BlueprintComplete&, const BlueprintComplete&) = default;
};
struct BlueprintExport {
  OptionalText id;
  friend bool operator==(const BlueprintExport&, const BlueprintExport&) = default;
};

// The agent's plans and reviews (create.hpp, review.hpp).
void create(const BlueprintCreate& args, CommandContext& context);
void review(const BlueprintReview& args, CommandContext& context);
// The listings (listing.hpp).
void list(const BlueprintList& args, CommandContext& context);
void show(const BlueprintShow& args, CommandContext& context);
void list_tasks(const BlueprintTasks& args, CommandContext& context);
// The plan file (plan_file.hpp) and the task context file (task_context.hpp).
void export_blueprint(const BlueprintExport& args, CommandContext& context);
void start_task(const BlueprintStart& args, CommandContext& context);
void complete_task(const BlueprintComplete& args, CommandContext& context);

// Each entry starts out as the real command, so a caller can replace a single one and keep the
// others.
struct BlueprintHandlers {
  // The qualified name is needed: inside the struct a plain "create" would find this member and
  // not the function.
  Handler<BlueprintCreate> create = blueprint::create;
  Handler<BlueprintList> list = blueprint::list;
  Handler<BlueprintShow> show = blueprint::show;
  Handler<BlueprintReview> review = blueprint::review;
  Handler<BlueprintTasks> tasks = list_tasks;
  Handler<BlueprintStart> start = start_task;
  Handler<BlueprintComplete> complete = complete_task;
  // Not named after its subcommand because "export" is a C++ keyword.
  Handler<BlueprintExport> exporter = export_blueprint;
};

// The table is taken by value, and leaving it out selects the real commands throughout.
void add_blueprint_command(CLI::App& root, cli::TreeState& tree, BlueprintHandlers handlers = {});

}  // namespace vantrel::commands::blueprint
