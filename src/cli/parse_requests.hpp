#pragma once

// Outcomes of a parse that are not a command to run. They travel out of CLI11's parse as
// exceptions, like CLI11's own help and version requests, and are turned into output and an exit
// status by the parse entry.

#include <CLI/CLI.hpp>
#include <string>

namespace vantrel::cli {

// A family command given no word at all: its help goes to standard error with status 2.
class FamilyHelpRequest : public CLI::ParseError {
 public:
  explicit FamilyHelpRequest(const CLI::App& family)
      : CLI::ParseError("FamilyHelpRequest", "a subcommand is required", 2), family_(&family) {}
  const CLI::App& family() const { return *family_; }

 private:
  const CLI::App* family_;
};

// The `help` subcommand: the help of the command it names goes to standard output with status 0.
class HelpRequest : public CLI::ParseError {
 public:
  explicit HelpRequest(const CLI::App& command)
      : CLI::ParseError("HelpRequest", "help requested", 0), command_(&command) {}
  const CLI::App& command() const { return *command_; }

 private:
  const CLI::App* command_;
};

}  // namespace vantrel::cli
