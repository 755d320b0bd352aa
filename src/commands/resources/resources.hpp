#pragma once

// `vantrel resources …`: browse, inspect and import the team's AI resources.

#include <optional>
#include <string>

#include "cli/cli_fwd.hpp"
#include "cli/tree_state.hpp"
#include "commands/invocation.hpp"
#include "types/resources/enumerations.hpp"

namespace vantrel::commands::resources {

using OptionalText = std::optional<std::string>;
using types::resources::ResourceType;

struct ResourcesList {
  std::optional<ResourceType> type;
  OptionalText org;
  OptionalText project;
  friend bool operator==(const ResourcesList&, const ResourcesList&) = default;
};
struct ResourcesShow {
  std::string name;
  std::optional<ResourceType> type;
  OptionalText org;
  OptionalText project;
  friend bool operator==(const ResourcesShow&, const ResourcesShow&) = default;
};
struct ResourcesInspect {
  std::string name;
  OptionalText org;
  OptionalText project;
  friend bool operator==(const ResourcesInspect&, const ResourcesInspect&) = default;
};
struct ResourcesImport {
  bool auto_import = false;
  bool dry_run = false;
  friend bool operator==(const ResourcesImport&, const ResourcesImport&) = default;
};

namespace list {
// The project's effective resources grouped by kind (list.cpp).
void run(const ResourcesList& args, CommandContext& context);
}  // namespace list
namespace show {
// The facts of one effective resource, found by name, then slug (show.cpp).
void run(const ResourcesShow& args, CommandContext& context);
}  // namespace show
namespace inspect {
// One resource's inheritance chain and the first lines of its effective content (inspect.cpp).
void run(const ResourcesInspect& args, CommandContext& context);
}  // namespace inspect
namespace import {
// Uploads the repository's local agents that the service lacks (import.cpp).
void run(const ResourcesImport& args, CommandContext& context);
}  // namespace import

struct ResourcesHandlers {
  Handler<ResourcesList> list = list::run;
  Handler<ResourcesShow> show = show::run;
  Handler<ResourcesInspect> inspect = inspect::run;
  Handler<ResourcesImport> importer = import::run;
};

void add_resources_command(CLI::App& root, cli::TreeState& tree, ResourcesHandlers handlers = {});

}  // namespace vantrel::commands::resources
