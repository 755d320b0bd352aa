#pragma once

// What a command tree knows beyond CLI11's own definition, and where its callbacks put what the
// parse found. It lives as long as the tree; the callbacks hold references into it.

#include <any>
#include <map>
#include <string>
#include <vector>

#include "cli/cli_fwd.hpp"

namespace vantrel::cli {

// The flags that every command accepts, at any depth.
struct GlobalFlags {
  bool no_color = false;
  bool plain = false;
  bool debug = false;

  friend bool operator==(const GlobalFlags&, const GlobalFlags&) = default;
};

struct TreeState {
  GlobalFlags flags;
  // The words that a choice argument accepts, in the order that help lists them.
  std::map<const CLI::Option*, std::vector<std::string>> possible_values;
  // What the chosen command's callback delivered; the program that fills the tree decides its
  // type. Empty until a command is chosen.
  std::any delivered;
};

}  // namespace vantrel::cli
