#pragma once

// The start that `playbooks list` and `playbooks show` share (with signed_in_connection of
// commands/service_commands.hpp).

#include <memory>
#include <optional>
#include <string>

#include "commands/command_context.hpp"
#include "commands/service_commands.hpp"

namespace vantrel::commands::playbooks {

// The organisation named by `org`, else the one of the working directory's project detection
// (a failed detection's error; nothing detected is ProjectNotDetected), unchanged.
std::string organization_or_detected(const std::optional<std::string>& org);

}  // namespace vantrel::commands::playbooks
