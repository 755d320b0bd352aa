#pragma once

// The parsed command line: what the dispatcher matches on.
//
//   ParseOutcome outcome = parse_command_line(args);   // testable, never exits
//   Cli cli = Cli::parse(argc, argv);                  // process entry: prints and exits on
//                                                      // help, version and errors
//
// `Commands` holds one alternative per top-level command, in the order of `vantrel --help`;
// each family alternative holds its own choice (`Sessions{SessionsList{...}}`).

#include <optional>
#include <variant>

#include "cli/account_records.hpp"
#include "cli/admin_records.hpp"
#include "cli/agent_records.hpp"
#include "cli/launch_records.hpp"
#include "cli/work_records.hpp"

namespace vantrel::cli {

using Commands = std::variant<Code, Sidecar, Auth, Init, Update, Org, Project, Members, Resources, Playbooks,
                              Sessions, Blueprint, Experiments, Whoami, Feedback, Completions, Internal, Lsp,
                              Mcp>;

struct Cli {
  bool no_color = false;
  bool plain = false;
  bool debug = false;
  std::optional<Commands> command;  // absent for a bare `vantrel`: the status overview

  // Parses the process arguments. On --help or --version prints to standard output and exits 0;
  // on a command-line error prints the parser's message on standard error and exits 2.
  static Cli parse(int argc, const char* const* argv);

  friend bool operator==(const Cli&, const Cli&) = default;
};

}  // namespace vantrel::cli
