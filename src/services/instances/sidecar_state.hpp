#pragma once
// The one-line report of a sidecar control request (`code --status` / `code --stop`):
// "  not running", or with --json {"running":false,"status":"not running"}.

#include <string>
#include <string_view>

namespace vantrel::services {

// The line print_sidecar_state writes, newline included.
std::string sidecar_state_line(std::string_view text, bool json, bool running);

// Prints the outcome text indented by two spaces, or as one compact JSON object with the keys
// "running" and "status".
void print_sidecar_state(std::string_view text, bool json, bool running);

}  // namespace vantrel::services
