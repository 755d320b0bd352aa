#pragma once

// The builders of the top-level commands, one per command, called in the order of `vantrel --help`.
// Each declares its command (and subcommands) with their arguments bound to a record, and hands the
// record to the tree's parse result when its command is the one parsed.

#include <CLI/CLI.hpp>

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "cli/tree_state.hpp"

namespace vantrel::cli {

void add_code_command(CLI::App& root, TreeState& tree);
void add_sidecar_command(CLI::App& root, TreeState& tree);
void add_auth_command(CLI::App& root, TreeState& tree);
void add_init_command(CLI::App& root, TreeState& tree);
void add_update_command(CLI::App& root, TreeState& tree);
void add_org_command(CLI::App& root, TreeState& tree);
void add_project_command(CLI::App& root, TreeState& tree);
void add_members_command(CLI::App& root, TreeState& tree);
void add_resources_command(CLI::App& root, TreeState& tree);
void add_playbooks_command(CLI::App& root, TreeState& tree);
void add_sessions_command(CLI::App& root, TreeState& tree);
void add_blueprint_command(CLI::App& root, TreeState& tree);
void add_experiments_command(CLI::App& root, TreeState& tree);
void add_whoami_command(CLI::App& root, TreeState& tree);
void add_feedback_command(CLI::App& root, TreeState& tree);
void add_completions_command(CLI::App& root, TreeState& tree);
void add_internal_command(CLI::App& root, TreeState& tree);
void add_lsp_command(CLI::App& root, TreeState& tree);
void add_mcp_command(CLI::App& root, TreeState& tree);

// A command and the record its arguments are bound to.
template <typename Record>
struct Leaf {
  CLI::App& command;
  Record& record;
};

// Declares a subcommand of `parent` with a fresh record; once a parse that selected it succeeds,
// the filled record is handed to `deliver`.
template <typename Record>
Leaf<Record> add_leaf(CLI::App& parent, const std::string& name, const std::string& about,
                      std::function<void(Record&&)> deliver) {
  auto record = std::make_shared<Record>();
  CLI::App* command = parent.add_subcommand(name, about);
  command->callback([record, deliver = std::move(deliver)] { deliver(std::move(*record)); });
  return {*command, *record};
}

// Delivery of a top-level command's record.
inline auto as_command(TreeState& tree) {
  return [&tree](auto&& record) { tree.parsed.command = Commands{std::move(record)}; };
}

// Delivery of a family subcommand's record, wrapped in its family (`Sessions{SessionsList{...}}`).
template <typename Family>
auto as_family_command(TreeState& tree) {
  return [&tree](auto&& record) { tree.parsed.command = Commands{Family{std::move(record)}}; };
}

}  // namespace vantrel::cli
