#pragma once

// `vantrel resources …`: browse, inspect and import the team's AI resources.

#include <CLI/CLI.hpp>
#include <optional>
#include <string>

#include "cli/tree_state.hpp"
#include "commands/invocation.hpp"
#include "commands/not_built.hpp"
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

struct ResourcesHandlers {
  Handler<ResourcesList> list = not_built<ResourcesList>("vantrel resources list");
  Handler<ResourcesShow> show = not_built<ResourcesShow>("vantrel resources show");
  Handler<ResourcesInspect> inspect = not_built<ResourcesInspect>("vantrel resources inspect");
  Handler<ResourcesImport> importer = not_built<ResourcesImport>("vantrel resources import");
};

void add_resources_command(CLI::App& root, cli::TreeState& tree, ResourcesHandlers handlers = {});

}  // namespace vantrel::commands::resources
