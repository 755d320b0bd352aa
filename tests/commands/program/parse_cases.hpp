#pragma once

// Table-driven checks of command lines. A case is a command line as a user types it (words split
// at blanks, single quotes keep blanks and allow an empty word) and what the parse must give:
//
//   Accepted{"sessions list -n 5", {{"/command/sessions/list/limit", 5}}}
//   Refused{"sessions share X --list --revoke y", "--list excludes --revoke"}
//
// An accepted case names fields by JSON pointer into the line's JSON view (record_json.hpp). The
// checks are compiled once, in parse_cases.cpp.

#include <string>
#include <utility>
#include <vector>

#include "cli/cli_fwd.hpp"
#include "cli/command_tree.hpp"
#include "record_json.hpp"

namespace vantrel::testing {}

namespace vantrel::commands::testing {

// The program's test rig (tests/support, namespace vantrel::testing) answers to testing:: here
// too, so that a test names both alike whichever of them its unit declares first.
using namespace ::vantrel::testing;

struct Accepted {
  std::string line;
  std::vector<std::pair<std::string, Json>> fields;
};

struct Refused {
  std::string line;
  std::string message_part;  // a part of the parser's message; empty: any message
};

// The words of a line as the cases write it.
std::vector<std::string> words_of(const std::string& line);

// Words that give each required argument of `command` but `skipped` a value: "--name 1" for an
// option, the first possible value or "1" for a positional, positionals last.
std::vector<std::string> required_argument_words(const cli::CommandTree& tree, const CLI::App& command,
                                                 const CLI::Option* skipped = nullptr);

ProgramParse parse_line(const std::string& line);
Json parse_to_json(const std::string& line);

void expect_accepted(const std::vector<Accepted>& cases);
void expect_refused(const std::vector<Refused>& cases);

}  // namespace vantrel::commands::testing
