#pragma once
// What the end of a session says about its data, the same for every way a session ends
// (headless, the full-screen interface, the sidecar): the hook events dropped while it ran, and
// when anything could not be delivered, what was lost and how to recover it, on standard error.
//
//   const int status = report_delivery(terminal, delivery);   // 0: everything reached the service
//   if (agent_status == 0 && status == 0) ... "Completed successfully" ...

#include "output/terminal.hpp"
#include "session/session_delivery.hpp"

namespace vantrel::commands::code {

// Writes the lines for `delivery` to `terminal`'s standard error; 1 when something was not
// delivered or the service session could not be ended (never report such a run as a success),
// else 0.
int report_delivery(output::Terminal& terminal, const session::SessionDelivery& delivery);

}  // namespace vantrel::commands::code
