#pragma once

// Reading the process arguments into a `Cli` record, without ending the process: the caller
// decides what to do with a request to print and exit (`Cli::parse` prints and exits).

#include <string>
#include <variant>
#include <vector>

#include "cli/cli.hpp"

namespace vantrel::cli {

// Text to print before exiting with `status`: help and the version on standard output with 0;
// a command-line error, and the help of a family given no word, on standard error with 2.
struct ParseExit {
  std::string text;
  bool to_stderr = false;
  int status = 0;

  friend bool operator==(const ParseExit&, const ParseExit&) = default;
};

using ParseOutcome = std::variant<Cli, ParseExit>;

// Whether the text for each stream may carry the help colours as escapes.
struct TextStyle {
  bool stdout_styled = false;
  bool stderr_styled = false;
};

// `arguments` are the process arguments, the program path first.
ParseOutcome parse_command_line(const std::vector<std::string>& arguments, TextStyle style = {});

}  // namespace vantrel::cli
