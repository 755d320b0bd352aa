#pragma once

#include <string>

#include "config/environment.hpp"

namespace vantrel::output {

// The terminal program the user runs, as far as the environment tells.
struct TerminalInfo {
  std::string name;           // display name, "unknown" when nothing tells
  bool tui_supported = true;  // whether the full-screen interface is expected to work well
};

// From TERM_PROGRAM when set (even empty), else from the variables that particular terminals
// set. TERM is not consulted.
TerminalInfo detect_terminal(const config::EnvLookup& env = config::process_env());

}  // namespace vantrel::output
