#pragma once

// `vantrel feedback [MESSAGE]...`: sends the user's feedback.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "cli/cli_fwd.hpp"
#include "cli/tree_state.hpp"
#include "commands/invocation.hpp"

namespace vantrel::commands::feedback {

// The words as typed.
struct Feedback {
  std::vector<std::string> message;
  friend bool operator==(const Feedback&, const Feedback&) = default;
};

// The words of the message joined with single spaces (empty without words).
std::string joined_message(const Feedback& feedback);

// The address feedback is sent under when nobody is signed in or the account cannot be read.
inline constexpr std::string_view kAnonymousEmail = "anonymous@feedback.vantrel.invalid";

// Sends `message` as user feedback through the crash reporter, with the signed-in account's
// e-mail address (or kAnonymousEmail), and waits up to `wait` for its delivery. Throws the
// vault's error, and Other "Could not send feedback: {reason}" when no error-tracking endpoint
// is configured or the event was not delivered in time.
void send_feedback(const std::string& message, CommandContext& context,
                   std::chrono::milliseconds wait = std::chrono::seconds(5));

struct FeedbackHandlers {
  // Receives joined_message of the record.
  std::function<void(const std::string& message, CommandContext& context)> send =
      [](const std::string& message, CommandContext& context) { send_feedback(message, context); };
};

void add_feedback_command(CLI::App& root, cli::TreeState& tree, FeedbackHandlers handlers = {});

}  // namespace vantrel::commands::feedback
