#pragma once

// What every command of the tree has in common, and what makes a command a family.

#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "cli/tree_state.hpp"

namespace vantrel::cli {

// Makes `family` a command that only groups subcommands: one subcommand is required, and given no
// word at all it prints its own help (standard error, status 2) instead of running.
CLI::App& make_family(CLI::App& family);

// Gives every command of the declared tree, after its own arguments: the global flags (accepted at
// any depth, so `vantrel --plain sessions list` and `vantrel sessions list --plain` agree),
// `-h, --help`, `-V, --version`, and to each command with subcommands a last subcommand `help`.
void add_common_arguments(CLI::App& root, TreeState& tree);

// The listed subcommand of `command` nearest to a mistyped `word` (within two edits), if any.
std::optional<std::string> suggested_subcommand(const CLI::App& command, std::string_view word);

}  // namespace vantrel::cli
