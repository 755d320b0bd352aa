#pragma once
// The one-line report of a sidecar control request (`code --status` / `code --stop`):
// "  not running", or with --json {"running":false,"status":"not running"}.

#include <string>
#include <string_view>

namespace vantrel::services {

// The outcome text indented by two spaces, or as one compact JSON object with the keys
// "running" and "status"; newline included. The command writes it through its terminal.
std::string sidecar_state_line(std::string_view text, bool json, bool running);

}  // namespace vantrel::services
