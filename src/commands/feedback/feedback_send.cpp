/*
 * Sends a message through the crash reporter under the best identity available and reports the
 * outcome. The identity is settled first, then the message is handed over, and the result of
 * flush_delivery decides between the thanks and an AppError.
 */
#include <fmt/format.h>

#include "commands/feedback/feedback.hpp"
#include "errors/app_error.hpp"
#include "output/terminal_text.hpp"
#include "services/client/api_client.hpp"
#include "services/client/sign_in_endpoints.hpp"
#include "services/crash/reporter.hpp"
#include "services/sign_in/auth_manager.hpp"

namespace vantrel::commands::feedback {
namespace {

namespace crash = services::crash;

using namespace output::styles;

// Only the account lookup falls back to the anonymous address on an exception; an error from
// get_access_token arises outside the try and reaches the caller.
std::string identity_of(const ServiceConnection& service) {
  const std::optional<std::string> token = service.auth->get_access_token();
  if (!token) return std::string(kAnonymousEmail);
  // Must come before the lookup, which is made with this client.
  service.client->set_token(*token);
  try {
    return services::get_current_user(*service.client).user.email;
  } catch (const std::exception&) {
    return std::string(kAnonymousEmail);
  }
}

std::string_view why_not_sent(crash::Delivery delivery, std::chrono::milliseconds wait) {
  switch (delivery) {
    case crash::Delivery::not_configured:
      return "no error-tracking endpoint is configured";
    case crash::Delivery::timed_out:
      return "the error-tracking service did not answer in time";
    case crash::Delivery::refused:
    case crash::Delivery::delivered:
      break;
  }
  // Reached for `refused`; `delivered` lands here too, but send_feedback asks only after a
  // failure.
  return "the error-tracking service did not accept it";
}

}  // namespace

void send_feedback(const std::string& message, CommandContext& context, std::chrono::milliseconds wait) {
  output::Terminal& terminal = context.terminal;
  const ServiceConnection service = context.connect();
  const std::string identity = identity_of(service);

  // Write results are ignored here and below, so lost output does not turn a delivered message
  // into a failure.
  terminal.out(terminal.paint("Sending feedback...", kDimmed) + "\n");
  crash::send_feedback(message, identity);
  const crash::Delivery delivery = crash::flush_delivery(wait);
  if (delivery != crash::Delivery::delivered) {
    throw AppError::other(fmt::format("Could not send feedback: {}", why_not_sent(delivery, wait)));
  }

  terminal.out("\n");
  terminal.out(terminal.paint("Feedback sent!", kGreen) + "\n");
  terminal.out("\n");
  // Also true when a signed-in user's account could not be read, so the tip appears then too.
  if (identity == kAnonymousEmail) {
    terminal.out(fmt::format("From: {}\n", terminal.paint("anonymous", kDimmed)));
    terminal.out(terminal.paint("Tip: run `vantrel auth login` to attach your identity.", kDimmed) + "\n");
  } else {
    terminal.out(fmt::format("From: {}\n", output::without_control_characters(identity)));
  }
  terminal.out("\n");
  terminal.out(terminal.paint("Thank you for your feedback!", kGreen) + "\n");
}

}  // namespace vantrel::commands::feedback
