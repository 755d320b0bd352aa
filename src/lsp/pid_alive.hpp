#pragma once

#include <sys/types.h>

namespace vantrel::lsp {

// Whether a process exists, by a signal-0 probe: alive when the probe succeeds or fails only
// for lack of permission (a process of another user is alive); dead for any other failure.
// Process id 0 probes the caller's own process group, so it is alive.
bool pid_alive(pid_t pid);

}  // namespace vantrel::lsp
