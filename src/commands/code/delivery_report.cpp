/*
 * Tells the user on standard error what a finished session failed to upload, and turns that into
 * an exit status: 0 when the delivery is complete, 1 otherwise. Dropped events get their own
 * warning, which does not itself set the status.
 */
#include "commands/code/delivery_report.hpp"

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace vantrel::commands::code {
namespace {

std::string delivery_count_text(std::uint64_t count, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", count, count == 1 ? one : many);
}

}  // namespace

int report_delivery(output::Terminal& terminal, const session::SessionDelivery& delivery) {
  if (delivery.dropped_events > 0) {
    terminal.err(fmt::format("\u26a0 {} dropped while the session ran (the service was told how many)\n",
                             delivery_count_text(delivery.dropped_events, "hook event was", "hook events were")));
  }
  if (delivery.complete()) return 0;
  std::string lost;
  if (delivery.undelivered_events > 0) lost = delivery_count_text(delivery.undelivered_events, "event", "events");
  if (delivery.undelivered_turns > 0) {
    if (!lost.empty()) lost += " and ";
    lost += delivery_count_text(delivery.undelivered_turns, "transcript turn", "transcript turns");
  }
  // With 1 event and 3 turns undelivered and the session not ended, this reads "1 event and 3
  // transcript turns not delivered, and the session could not be ended". With both counts at 0,
  // the failed ending is the whole message.
  std::string what =
      lost.empty() ? std::string("the session could not be ended") : fmt::format("{} not delivered", lost);
  if (!lost.empty() && !delivery.ended) what += ", and the session could not be ended";
  terminal.err(fmt::format("\u2717 Upload to the service failed: {}.\n", what));
  terminal.err("  Run `vantrel sessions import` later: it uploads this session from the agent's transcript.\n");
  return 1;
}

}  // namespace vantrel::commands::code
