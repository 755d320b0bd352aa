#include "cli/command_tree.hpp"

#include <fmt/format.h>

#include "cli/arguments.hpp"
#include "cli/command_builders.hpp"
#include "cli/conventions.hpp"
#include "cli/help_formatter.hpp"
#include "vantrel/build_config.hpp"

namespace vantrel::cli {
namespace {

std::string about_text() {
  return fmt::format(
      "\n"
      "vantrel — the operating system for AI-assisted engineering\n"
      "\n"
      "Observe sessions, govern agent behavior, improve with data.\n"
      "Your team's agents get measurably better every week.\n"
      "\n"
      "Start here:\n"
      "  vantrel               Check your setup\n"
      "  vantrel code          Start coding with your team's agents\n"
      "  vantrel auth login    Connect to your account\n"
      "\n"
      "Docs: {}/docs",
      build::default_web_url);
}

void add_commands(CLI::App& root, TreeState& tree) {
  add_code_command(root, tree);
  add_sidecar_command(root, tree);
  add_auth_command(root, tree);
  add_init_command(root, tree);
  add_update_command(root, tree);
  add_org_command(root, tree);
  add_project_command(root, tree);
  add_members_command(root, tree);
  add_resources_command(root, tree);
  add_playbooks_command(root, tree);
  add_sessions_command(root, tree);
  add_blueprint_command(root, tree);
  add_experiments_command(root, tree);
  add_whoami_command(root, tree);
  add_feedback_command(root, tree);
  add_completions_command(root, tree);
  add_internal_command(root, tree);
  add_lsp_command(root, tree);
  add_mcp_command(root, tree);
}

}  // namespace

CommandTree::CommandTree()
    : state_(std::make_unique<TreeState>()),
      formatter_(std::make_shared<HelpFormatter>(*state_)),
      root_(std::make_unique<CLI::App>(about_text(), "vantrel")) {
  // Subcommands take the formatter of their parent when they are created.
  root_->formatter(formatter_);
  root_->require_subcommand(0, 1);
  add_commands(*root_, *state_);
  add_common_arguments(*root_, *state_);
}

CommandTree::~CommandTree() = default;
CommandTree::CommandTree(CommandTree&&) noexcept = default;
CommandTree& CommandTree::operator=(CommandTree&&) noexcept = default;

std::span<const std::string> CommandTree::possible_values(const CLI::Option& option) const {
  const auto found = state_->possible_values.find(&option);
  if (found == state_->possible_values.end()) return {};
  return found->second;
}

std::optional<std::string> CommandTree::shown_default(const CLI::Option& option) const {
  if (!shows_default(option)) return std::nullopt;
  return option.get_default_str();
}

void CommandTree::set_program_name(std::string name) { formatter_->set_program_name(std::move(name)); }

std::string CommandTree::help(const CLI::App& command, bool styled) const {
  return formatter_->help(command, styled);
}

std::string CommandTree::usage_line(const CLI::App& command, bool styled) const {
  return formatter_->usage_line(command, styled);
}

}  // namespace vantrel::cli
