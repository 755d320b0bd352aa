#pragma once

// `vantrel playbooks …`: the playbooks and conventions applied to the user's projects.

#include <optional>
#include <string>

#include "cli/cli_fwd.hpp"
#include "cli/tree_state.hpp"
#include "commands/invocation.hpp"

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

namespace list {
// The detected stacks and the organisation's playbook subscriptions (list.cpp).
void run(const PlaybooksList& args, CommandContext& context);
}  // namespace list
namespace show {
// One subscription with its conventions by category (show.cpp).
void run(const PlaybooksShow& args, CommandContext& context);
}  // namespace show

struct PlaybooksHandlers {
  Handler<PlaybooksList> list = list::run;
  Handler<PlaybooksShow> show = show::run;
};

void add_playbooks_command(CLI::App& root, cli::TreeState& tree, PlaybooksHandlers handlers = {});

}  // namespace vantrel::commands::playbooks
