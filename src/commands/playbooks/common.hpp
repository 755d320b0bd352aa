#pragma once

// The start that `playbooks list` and `playbooks show` share.

#include <memory>
#include <optional>
#include <string>

#include "commands/command_context.hpp"

namespace vantrel::commands::playbooks {

// The stored or VANTREL_TOKEN token on a new client (none: NotAuthenticated; no sign-in). The
// connection is kept so that its manager can refresh the token after a 401.
ServiceConnection signed_in_connection(CommandContext& context);

// The organisation named by `org`, else the one of the working directory's project detection
// (a failed detection's error; nothing detected is ProjectNotDetected), unchanged.
std::string organization_or_detected(const std::optional<std::string>& org);

}  // namespace vantrel::commands::playbooks
