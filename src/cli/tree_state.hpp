#pragma once

// What a command tree knows beyond CLI11's own definition, and where its callbacks put the parsed
// record. It lives as long as the tree; the callbacks hold references into it.

#include <CLI/CLI.hpp>

#include <map>
#include <string>
#include <vector>

#include "cli/cli.hpp"

namespace vantrel::cli {

struct TreeState {
  Cli parsed;
  // The words that a choice argument accepts, in the order that help lists them.
  std::map<const CLI::Option*, std::vector<std::string>> possible_values;
};

}  // namespace vantrel::cli
