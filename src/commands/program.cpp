#include "commands/program.hpp"

#include <fmt/format.h>

#include "commands/auth/auth.hpp"
#include "commands/blueprint/blueprint.hpp"
#include "commands/code/code.hpp"
#include "commands/completions/completions.hpp"
#include "commands/experiments/experiments.hpp"
#include "commands/feedback/feedback.hpp"
#include "commands/init/init.hpp"
#include "commands/internal/internal.hpp"
#include "commands/lsp/lsp.hpp"
#include "commands/mcp/mcp.hpp"
#include "commands/members/members.hpp"
#include "commands/org/org.hpp"
#include "commands/playbooks/playbooks.hpp"
#include "commands/project/project.hpp"
#include "commands/resources/resources.hpp"
#include "commands/sessions/sessions.hpp"
#include "commands/status/status.hpp"
#include "commands/update/update.hpp"
#include "vantrel/build_config.hpp"

namespace vantrel::commands {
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

}  // namespace

void build_program(CLI::App& root, cli::TreeState& tree) {
  root.description(about_text());
  status::add_status_overview(root, tree);
  code::add_code_command(root, tree);
  code::add_sidecar_command(root, tree);
  auth::add_auth_command(root, tree);
  init::add_init_command(root, tree);
  update::add_update_command(root, tree);
  org::add_org_command(root, tree);
  project::add_project_command(root, tree);
  members::add_members_command(root, tree);
  resources::add_resources_command(root, tree);
  playbooks::add_playbooks_command(root, tree);
  sessions::add_sessions_command(root, tree);
  blueprint::add_blueprint_command(root, tree);
  experiments::add_experiments_command(root, tree);
  auth::add_whoami_command(root, tree);
  feedback::add_feedback_command(root, tree);
  completions::add_completions_command(root, tree);
  internal::add_internal_command(root, tree);
  lsp::add_lsp_command(root, tree);
  mcp::add_mcp_command(root, tree);
}

ProgramParse parse_commands(const std::vector<std::string>& arguments, const cli::AddCommands& add_commands,
                            cli::TextStyle style) {
  cli::ParseOutcome outcome = cli::parse_command_line(arguments, add_commands, style);
  if (auto* exit = std::get_if<cli::ParseExit>(&outcome)) return std::move(*exit);
  auto& parsed = std::get<cli::Parsed>(outcome);
  return ProgramLine{parsed.flags, std::any_cast<Invocation>(std::move(parsed.delivered))};
}

namespace {

// The tree of a line whose first word is `internal`: the root (its description and global flags)
// and that family alone. Such a line selects the family at its first word, so the other families
// change nothing in its parse, its help or its errors.
void build_internal_program(CLI::App& root, cli::TreeState& tree) {
  root.description(about_text());
  internal::add_internal_command(root, tree);
}

}  // namespace

ProgramParse parse_program(const std::vector<std::string>& arguments, cli::TextStyle style) {
  // The agent runs `<vantrel> internal hook-handler …` once per hook event, and building every
  // family's commands was the larger part of that process's own work.
  if (arguments.size() > 1 && arguments[1] == "internal")
    return parse_commands(arguments, build_internal_program, style);
  return parse_commands(arguments, build_program, style);
}

}  // namespace vantrel::commands
