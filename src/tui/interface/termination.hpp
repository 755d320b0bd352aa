#pragma once
// While the interface owns the terminal, SIGTERM and SIGHUP do not end the process at once: they
// are noted, and the event loop ends the agent and returns, so the terminal is given back on that
// path too. The previous actions come back when the watch ends.

#include <optional>

namespace vantrel::tui {

class TerminationWatch {
 public:
  TerminationWatch();
  ~TerminationWatch();
  TerminationWatch(const TerminationWatch&) = delete;
  TerminationWatch& operator=(const TerminationWatch&) = delete;
};

// The signal that asked the interface to end, if one did since the watch began.
std::optional<int> termination_requested();

}  // namespace vantrel::tui
