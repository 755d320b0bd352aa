// The program's families as the process entry meets them: every command delivers an Invocation
// under its own path, and the handlers the program ships by default.

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "cli/command_tree.hpp"
#include "cli/leaf.hpp"
#include "commands/invocation.hpp"
#include "errors/app_error.hpp"
#include "output/terminal.hpp"
#include "parse_cases.hpp"
#include "runtime/lazy_runtime.hpp"

namespace vantrel::testing {}

namespace vantrel::commands::testing {

// The program's test rig (tests/support, namespace vantrel::testing) answers to testing:: here
// too, so that a test names both alike whichever of them its unit declares first.
using namespace ::vantrel::testing;
namespace {

bool is_family(const CLI::App& command) {
  return command.get_require_subcommand_min() > 0;
}

// The command that delivers for `leaf`: the leaf itself, or the command it is a control word of
// (`sidecar stop` is delivered by `sidecar`).
const CLI::App& deliverer_of(const CLI::App& leaf) {
  const CLI::App* command = &leaf;
  while (command->get_parent() != nullptr && command->get_parent()->get_parent() != nullptr &&
         !is_family(*command->get_parent())) {
    command = command->get_parent();
  }
  return *command;
}

// The words that select `command`, followed by a value for each required argument.
std::vector<std::string> minimal_line(const cli::CommandTree& tree, const CLI::App& command) {
  std::vector<std::string> words;
  for (const CLI::App* at = &command; at->get_parent() != nullptr; at = at->get_parent()) {
    words.insert(words.begin(), at->get_name());
  }
  words.insert(words.begin(), "vantrel");
  for (std::string& word : required_argument_words(tree, command)) words.push_back(std::move(word));
  return words;
}

TEST(Program, EveryCommandDeliversAnInvocationUnderItsOwnPath) {
  const cli::CommandTree tree(build_program);
  std::set<std::string> paths;
  std::function<void(const CLI::App&)> visit = [&](const CLI::App& command) {
    for (const CLI::App* sub : command.get_subcommands([](const CLI::App*) { return true; })) {
      if (cli::is_help_command(*sub)) continue;
      visit(*sub);
    }
    if (is_family(command)) return;
    const std::vector<std::string> line = minimal_line(tree, command);
    ProgramParse parse = parse_program(line);
    const std::string path = cli::command_path(command);
    ASSERT_TRUE(std::holds_alternative<ProgramLine>(parse)) << path << ": " << std::get<cli::ParseExit>(parse).text;
    const Invocation& invocation = std::get<ProgramLine>(parse).invocation;
    EXPECT_EQ(invocation.path, cli::command_path(deliverer_of(command))) << path;
    EXPECT_TRUE(invocation.record.has_value()) << path;
    EXPECT_TRUE(static_cast<bool>(invocation.run)) << path;
    EXPECT_EQ(invocation.launches_session(), invocation.path == "code" || invocation.path == "sidecar") << path;
    EXPECT_EQ(invocation.runs_per_event(), invocation.path == "internal hook-handler") << path;
    paths.insert(invocation.path);
  };
  visit(tree.root());
  // The walk reached every family, the hidden one included, and the bare program.
  for (const char* path : {"", "code", "sidecar", "auth login", "whoami", "completions", "internal test-harness",
                           "lsp doctor", "mcp serve", "sessions import", "blueprint review"}) {
    EXPECT_TRUE(paths.contains(path)) << path;
  }
}

// A line of the hidden `internal` family is parsed against that family alone: the same outcome
// (record, help, errors, exit status) as against the whole program.
TEST(Program, InternalLinesParseAsWithTheWholeTree) {
  const std::vector<std::string> lines = {
      "internal hook-handler --event PreToolUse --port 53117 --timeout 9",
      "--debug --no-color internal hook-handler --event Stop",
      "internal hook-handler --event Stop --plain --port 1",
      "internal hook-handler",
      "internal hook-handler --event Stop --port 65536",
      "internal hook-handler --event Stop extra",
      "internal hook-handler --help",
      "internal hook-handler -V",
      "internal",
      "internal --help",
      "internal bogus",
      "internal hook-handlr --event Stop",
      "internal test-harness --fixture f --output r --fast",
      "internal test-harness --output r",
  };
  for (const std::string& line : lines) {
    std::vector<std::string> arguments{"/usr/local/bin/vantrel"};
    for (std::string& word : words_of(line)) arguments.push_back(std::move(word));
    EXPECT_EQ(to_json(parse_program(arguments)), to_json(parse_commands(arguments, build_program))) << line;
  }
}

// The handlers the program ships: the administration commands that are not offered yet answer
// where to go instead.
class DefaultHandlers : public ::testing::Test {
 protected:
  std::string failure_of(const std::string& line) {
    ProgramParse parse = parse_line(line);
    if (!std::holds_alternative<ProgramLine>(parse)) return "(does not parse)";
    CommandContext context{.runtime = runtime, .terminal = terminal, .connect = [line]() -> ServiceConnection {
                             ADD_FAILURE() << line << " connected to the service";
                             return {};
                           }};
    try {
      std::get<ProgramLine>(parse).invocation.run(context);
    } catch (const AppError& error) {
      EXPECT_TRUE(error.is(AppError::Kind::NotImplemented)) << line;
      return error.message();
    }
    return "(no error)";
  }

  runtime::LazyRuntime runtime{{.io_threads = 1, .blocking_threads = 1}};
  output::RecordingTerminal terminal;
};

TEST_F(DefaultHandlers, UnavailableAdministrationCommandsSayWhereToGoInstead) {
  const std::vector<std::pair<std::string, std::string>> answers = {
      {"org update", "vantrel org update is not available yet — manage organizations in the dashboard"},
      {"org delete --org acme", "vantrel org delete is not available yet — manage organizations in the dashboard"},
      {"project create web",
       "vantrel project create is not available yet — run `vantrel code` in a repo to register it, or create "
       "projects "
       "in the dashboard"},
      {"project update", "vantrel project update is not available yet — manage projects in the dashboard"},
      {"project delete --project web",
       "vantrel project delete is not available yet — manage projects in the dashboard"},
      {"members list", "vantrel members list is not available yet — view members in the dashboard"},
      {"members invite a@b.test", "vantrel members invite is not available yet — invite members from the dashboard"},
      {"members update m1 --role admin",
       "vantrel members update is not available yet — manage members in the dashboard"},
      {"members remove m1 --force", "vantrel members remove is not available yet — manage members in the dashboard"},
      {"members invitations", "vantrel members invitations is not available yet — view invitations in the dashboard"},
      {"experiments list", "vantrel experiments list is not available yet — view experiments in the dashboard"},
      {"experiments create agent",
       "vantrel experiments create is not available yet — create experiments in the dashboard"},
      {"experiments deploy e1",
       "vantrel experiments deploy is not available yet — deploy experiment winners in the dashboard"},
      {"experiments metrics e1", "vantrel experiments metrics is not available yet — view metrics in the dashboard"},
  };
  for (const auto& [line, message] : answers) EXPECT_EQ(failure_of(line), message) << line;
  EXPECT_EQ(terminal.written, "");
}

}  // namespace
}  // namespace vantrel::commands::testing
