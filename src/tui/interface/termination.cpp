/*
 * Turns SIGTERM and SIGHUP into a number that other code polls: the handler only stores it in a
 * shared atomic.
 */
#include "tui/interface/termination.hpp"

#include <signal.h>

#include <atomic>

namespace vantrel::tui {

namespace {

std::atomic<int> requested{0};
// One slot per signal, so only one watch may live at a time.
struct sigaction previous_term {};
struct sigaction previous_hup {};

void on_termination(int signal) {
  requested.store(signal);
}

}  // namespace

TerminationWatch::TerminationWatch() {
  // Cleared before the handlers go in, so a signal arriving during set-up is kept.
  requested.store(0);
  struct sigaction action {};
  action.sa_handler = on_termination;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, &previous_term);
  ::sigaction(SIGHUP, &action, &previous_hup);
}

TerminationWatch::~TerminationWatch() {
  ::sigaction(SIGTERM, &previous_term, nullptr);
  ::sigaction(SIGHUP, &previous_hup, nullptr);
}

std::optional<int> termination_requested() {
  const int signal = requested.load();
  if (signal == 0) return std::nullopt;
  return signal;
}

}  // namespace vantrel::tui
