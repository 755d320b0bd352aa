/*
 * Pairs one argument record per subcommand with the function that runs it, and gathers those
 * functions in a handler set that uses them by default. add_org_command takes the set by value, so
 * a caller can swap in another handler without touching the command definitions.
 */
#pragma once

// `vantrel org …`: the organisation commands. Only `info` talks to the service; the others
// answer where to do it instead.

#include <optional>
#include <string>

#include "cli/cli_fwd.hpp"
#include "cli/tree_state.hpp"
#include "commands/invocation.hpp"

namespace vantrel::commands::org {

using OptionalText = std::optional<std::string>;

// An absent org makes run_info work it out from the working directory.
struct OrgInfo {
  OptionalText org;
  friend bool operator==(const OrgInfo&, const OrgInfo&) = default;
};
struct OrgUpdate {
  OptionalText org;
  OptionalText name;
  friend bool operator==(const OrgUpdate&, const OrgUpdate&) = default;
};
// org is a plain string here, unlike in the other records: a delete never falls back to a detected
// organization.
struct OrgDelete {
  std::string org;
  bool force = false;
  friend bool operator==(const OrgDelete&, const OrgDelete&) = default;
};

void run_info(const OrgInfo& args, CommandContext& context);
void run_update(const OrgUpdate& args, CommandContext& context);
void run_delete(const OrgDelete& args, CommandContext& context);

struct OrgHandlers {
  Handler<OrgInfo> info = run_info;
  Handler<OrgUpdate> update = run_update;
  Handler<OrgDelete> remove = run_delete;
};

void add_org_command(CLI::App& root, cli::TreeState& tree, OrgHandlers handlers = {});

}  // namespace vantrel::commands::org
