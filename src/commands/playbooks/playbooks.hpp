#pragma once

// `vantrel playbooks …`: the playbooks and conventions applied to the user's projects.

#include <CLI/CLI.hpp>
#include <optional>
#include <string>

#include "cli/tree_state.hpp"
#include "commands/invocation.hpp"
#include "commands/not_built.hpp"

namespace vantrel::commands::playbooks {

using OptionalText = std::optional<std::string>;

struct PlaybooksList {
  OptionalText org;
  OptionalText project;
  bool detail = false;
  friend bool operator==(const PlaybooksList&, const PlaybooksList&) = default;
};
struct PlaybooksShow {
  std::string id;
  OptionalText org;
  friend bool operator==(const PlaybooksShow&, const PlaybooksShow&) = default;
};

struct PlaybooksHandlers {
  Handler<PlaybooksList> list = not_built<PlaybooksList>("vantrel playbooks list");
  Handler<PlaybooksShow> show = not_built<PlaybooksShow>("vantrel playbooks show");
};

void add_playbooks_command(CLI::App& root, cli::TreeState& tree, PlaybooksHandlers handlers = {});

}  // namespace vantrel::commands::playbooks
