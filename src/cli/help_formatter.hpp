#pragma once

// Help in the program's own layout, for every command of the tree:
//
//   <about>
//
//   Usage: vantrel sessions share [OPTIONS] <ID>
//
//   Commands:   (visible subcommands, `help` last)
//   Arguments:  (visible positionals)
//   Options:    (visible options in declaration order, the global flags, -h and -V last)
//
// with a default, the possible values and an environment binding shown after an option's help.
// Styled text colours headings cyan and bold, command and flag names green and value names bright
// black; plain text has no escapes.

#include <CLI/CLI.hpp>
#include <string>

#include "cli/tree_state.hpp"

namespace vantrel::cli {

class HelpFormatter : public CLI::Formatter {
 public:
  explicit HelpFormatter(const TreeState& tree) : tree_(&tree) {}

  // The name usage lines start with: the file name under which the program was started.
  void set_program_name(std::string name) { program_name_ = std::move(name); }

  // CLI11's entry point: plain help.
  std::string make_help(const CLI::App* command, std::string name, CLI::AppFormatMode mode) const override;

  std::string help(const CLI::App& command, bool styled) const;
  // "Usage: vantrel sessions share [OPTIONS] <ID>"
  std::string usage_line(const CLI::App& command, bool styled) const;

 private:
  struct Row;
  std::string section(const std::string& heading, const std::vector<Row>& rows, bool styled) const;
  std::string command_path(const CLI::App& command) const;
  std::vector<Row> command_rows(const CLI::App& command) const;
  std::vector<Row> argument_rows(const CLI::App& command) const;
  std::vector<Row> option_rows(const CLI::App& command) const;
  std::string option_details(const CLI::Option& option) const;

  const TreeState* tree_;
  std::string program_name_ = "vantrel";
};

}  // namespace vantrel::cli
