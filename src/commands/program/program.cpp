#include "commands/program/program.hpp"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <array>
#include <optional>
#include <string_view>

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

// The families in the order of `vantrel --help`, each with the word that names it.
struct Family {
  std::string_view name;
  void (*add)(CLI::App& root, cli::TreeState& tree);
};

constexpr std::array kFamilies{
    Family{"code", [](CLI::App& r, cli::TreeState& t) { code::add_code_command(r, t); }},
    Family{"sidecar", [](CLI::App& r, cli::TreeState& t) { code::add_sidecar_command(r, t); }},
    Family{"auth", [](CLI::App& r, cli::TreeState& t) { auth::add_auth_command(r, t); }},
    Family{"init", [](CLI::App& r, cli::TreeState& t) { init::add_init_command(r, t); }},
    Family{"update", [](CLI::App& r, cli::TreeState& t) { update::add_update_command(r, t); }},
    Family{"org", [](CLI::App& r, cli::TreeState& t) { org::add_org_command(r, t); }},
    Family{"project", [](CLI::App& r, cli::TreeState& t) { project::add_project_command(r, t); }},
    Family{"members", [](CLI::App& r, cli::TreeState& t) { members::add_members_command(r, t); }},
    Family{"resources", [](CLI::App& r, cli::TreeState& t) { resources::add_resources_command(r, t); }},
    Family{"playbooks", [](CLI::App& r, cli::TreeState& t) { playbooks::add_playbooks_command(r, t); }},
    Family{"sessions", [](CLI::App& r, cli::TreeState& t) { sessions::add_sessions_command(r, t); }},
    Family{"blueprint", [](CLI::App& r, cli::TreeState& t) { blueprint::add_blueprint_command(r, t); }},
    Family{"experiments", [](CLI::App& r, cli::TreeState& t) { experiments::add_experiments_command(r, t); }},
    Family{"whoami", [](CLI::App& r, cli::TreeState& t) { auth::add_whoami_command(r, t); }},
    Family{"feedback", [](CLI::App& r, cli::TreeState& t) { feedback::add_feedback_command(r, t); }},
    Family{"completions",
           [](CLI::App& r, cli::TreeState& t) { completions::add_completions_command(r, t, build_program); }},
    Family{"internal", [](CLI::App& r, cli::TreeState& t) { internal::add_internal_command(r, t); }},
    Family{"lsp", [](CLI::App& r, cli::TreeState& t) { lsp::add_lsp_command(r, t); }},
    Family{"mcp", [](CLI::App& r, cli::TreeState& t) { mcp::add_mcp_command(r, t); }},
};

void build_root(CLI::App& root, cli::TreeState& tree) {
  root.description(about_text());
  status::add_status_overview(root, tree);
}

// The families a line needs defined. A line that names a family is parsed the same with or
// without the others: no word of it reaches the root again. A line of the root's switches and its
// version flag alone (the bare program's status overview, `vantrel --version`) needs none. Anything
// else (a help request, an unknown or misspelt word) may show or search the whole tree.
struct Needed {
  bool all = true;
  std::optional<std::size_t> family;
};

Needed needed_families(const std::vector<std::string>& arguments) {
  for (std::size_t at = 1; at < arguments.size(); ++at) {
    const std::string& word = arguments[at];
    if (word == "--no-color" || word == "--plain" || word == "--debug" || word == "-V" || word == "--version") {
      continue;
    }
    for (std::size_t family = 0; family < kFamilies.size(); ++family) {
      if (kFamilies[family].name == word) return {false, family};
    }
    return {};
  }
  return {false, std::nullopt};
}

}  // namespace

void build_program(CLI::App& root, cli::TreeState& tree) {
  build_root(root, tree);
  for (const Family& family : kFamilies) family.add(root, tree);
}

std::vector<std::string_view> family_names() {
  std::vector<std::string_view> names;
  for (const Family& family : kFamilies) names.push_back(family.name);
  return names;
}

ProgramParse parse_commands(const std::vector<std::string>& arguments, const cli::AddCommands& add_commands,
                            cli::TextStyle style) {
  cli::ParseOutcome outcome = cli::parse_command_line(arguments, add_commands, style);
  if (auto* exit = std::get_if<cli::ParseExit>(&outcome)) return std::move(*exit);
  auto& parsed = std::get<cli::Parsed>(outcome);
  return ProgramLine{parsed.flags, std::any_cast<Invocation>(std::move(parsed.delivered))};
}

ProgramParse parse_program(const std::vector<std::string>& arguments, cli::TextStyle style) {
  // Defining every command costs more than the rest of a start together (`vantrel --version`, the
  // hook command once per agent event): a line is parsed against the families it needs alone.
  const Needed needed = needed_families(arguments);
  if (needed.all) return parse_commands(arguments, build_program, style);
  const auto build_needed = [&needed](CLI::App& root, cli::TreeState& tree) {
    build_root(root, tree);
    if (needed.family) kFamilies[*needed.family].add(root, tree);
  };
  return parse_commands(arguments, build_needed, style);
}

}  // namespace vantrel::commands
