/*
 * Walks a declared CLI11 command tree to add the shared flags and `help` subcommands, and resolves
 * command names for help and suggestions. Requests for help are thrown as exceptions from CLI11
 * callbacks, which ends the parse and leaves printing to the caller that catches them. The tree
 * must be fully declared before add_common_arguments runs, since a command added later would not
 * be visited.
 */
#include "cli/conventions.hpp"

#include <memory>
#include <string>
#include <vector>

#include "cli/arguments.hpp"
#include "cli/command_tree.hpp"
#include "cli/parse_requests.hpp"
#include "cli/suggestion.hpp"
#include "cli/usage_error.hpp"
#include "vantrel/build_config.hpp"

namespace vantrel::cli {
namespace {

constexpr const char* kHelpCommand = "help";
// CLI11 lists a subcommand in help unless its group is empty; new subcommands take their parent's.
constexpr const char* kVisibleGroup = "Subcommands";

// CLI11 keeps option groups as subcommands without a name; they are no commands of their own and
// are skipped.
std::vector<CLI::App*> named_subcommands(CLI::App& command) {
  return command.get_subcommands([](const CLI::App* sub) { return !sub->get_name().empty(); });
}

// Each word is looked up among the children of the command found before it. An empty path returns
// `start`, so a bare `help` shows its parent's help, while `help help` is reported as
// unrecognized.
const CLI::App& find_command(const CLI::App& start, const std::vector<std::string>& path) {
  const CLI::App* command = &start;
  for (const std::string& word : path) {
    const auto subcommands = command->get_subcommands(
        [&word](const CLI::App* sub) { return sub->get_name() == word && !is_help_command(*sub); });
    if (subcommands.empty()) throw unrecognized_subcommand(word, suggested_subcommand(*command, word));
    command = subcommands.front();
  }
  return *command;
}

void add_help_command(CLI::App& parent) {
  // Shared because the callback reads the words during a later parse, long after this function has
  // returned.
  auto path = std::make_shared<std::vector<std::string>>();
  CLI::App* help = parent.add_subcommand(kHelpCommand, "Print this message or the help of the given subcommand(s)");
  help->group(kVisibleGroup);  // listed even in the help of a hidden family
  add_words(*help, "[COMMAND]...", "Print help for the subcommand(s)", *path);
  help->callback([&parent, path] { throw HelpRequest(find_command(parent, *path)); });
}

void add_global_flags(CLI::App& command, GlobalFlags& flags) {
  add_switch(command, "--no-color", "Disable colors (also respects NO_COLOR env var)", flags.no_color);
  add_switch(command, "--plain", "Use ASCII-only output (no unicode symbols)", flags.plain);
  add_switch(command, "--debug", "Enable debug logging to .vantrel/debug.log", flags.debug);
}

void add_common_arguments_to(CLI::App& command, TreeState& tree) {
  const auto subcommands = named_subcommands(command);
  command.set_help_flag();  // removed here, added back after the global flags
  add_global_flags(command, tree.flags);
  command.set_help_flag("-h,--help", "Print help");
  command.set_version_flag("-V,--version", std::string("vantrel ") + build::version, "Print version");
  // `help` is added after this loop, so it comes last and the recursion does not visit it.
  for (CLI::App* sub : subcommands) add_common_arguments_to(*sub, tree);
  if (!subcommands.empty()) add_help_command(command);
}

}  // namespace

CLI::App& make_family(CLI::App& family) {
  family.require_subcommand(1);
  // Runs before CLI11 checks the subcommand requirement, so a bare `vantrel auth` gets help.
  // `vantrel auth --plain` still has one word left and goes on to that check.
  family.preparse_callback([&family](std::size_t remaining_words) {
    if (remaining_words == 0) throw FamilyHelpRequest(family);
  });
  return family;
}

void add_common_arguments(CLI::App& root, TreeState& tree) {
  add_common_arguments_to(root, tree);
}

std::optional<std::string> suggested_subcommand(const CLI::App& command, std::string_view word) {
  std::vector<std::string> names;
  // The empty filter selects all declared subcommands; without an argument CLI11 returns only
  // those parsed. Hidden ones, whose group is empty, are not suggested.
  for (const CLI::App* sub : command.get_subcommands({})) {
    if (!sub->get_name().empty() && !sub->get_group().empty()) names.push_back(sub->get_name());
  }
  return nearest_name(word, names);
}

// The parent test keeps a root that happens to be named "help" from matching.
bool is_help_command(const CLI::App& command) {
  return command.get_name() == kHelpCommand && command.get_parent() != nullptr;
}

}  // namespace vantrel::cli
