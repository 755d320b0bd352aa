#pragma once

// The sidecar line of the status overview: the first sidecar of the working directory that
// answers its control socket.

#include <optional>

#include "commands/status/status_check.hpp"
#include "types/api/daemon_status.hpp"

namespace vantrel::commands::status {

// Ok "running (pid {pid}, {uptime}s)", then " session {first 8 characters}" when the sidecar has
// a session and " [sensitive]" when it streams no transcript; Inactive "not running" for none.
StatusCheck sidecar_check(const std::optional<types::api::DaemonStatus>& running);

}  // namespace vantrel::commands::status
