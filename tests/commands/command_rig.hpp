#pragma once

// Running one family's commands with substituted handlers:
//
//   CommandRig rig;
//   Invocation invocation = rig.parse("update --yes", [&](CLI::App& root, cli::TreeState& tree) {
//     update::add_update_command(root, tree, {.install = recorder});
//   });
//   invocation.run(rig.context);

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "commands/program/program.hpp"
#include "output/terminal.hpp"
#include "runtime/lazy_runtime.hpp"

namespace vantrel::testing {}

namespace vantrel::commands::testing {

// The program's test rig (tests/support, namespace vantrel::testing) answers to testing:: here
// too, so that a commands test names both alike whichever of them its unit declares first.
using namespace ::vantrel::testing;

struct CommandRig {
  // The invocation that `line` (without the program name) selects among the commands that
  // `add_commands` declares; an empty one, and a test failure, when it does not parse.
  Invocation parse(const std::string& line, const cli::AddCommands& add_commands) {
    std::vector<std::string> arguments{"vantrel"};
    std::istringstream words(line);
    for (std::string word; words >> word;) arguments.push_back(word);
    ProgramParse parse = parse_commands(arguments, add_commands);
    if (auto* parsed = std::get_if<ProgramLine>(&parse)) return std::move(parsed->invocation);
    ADD_FAILURE() << "does not parse: " << line << "\n" << std::get<cli::ParseExit>(parse).text;
    return {};
  }

  runtime::LazyRuntime runtime{{.io_threads = 1, .blocking_threads = 1}};
  output::RecordingTerminal terminal;
  CommandContext context{.runtime = runtime, .terminal = terminal};
};

}  // namespace vantrel::commands::testing
