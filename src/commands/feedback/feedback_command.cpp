#include "cli/arguments.hpp"
#include "commands/command_builder.hpp"
#include "commands/feedback/feedback.hpp"

namespace vantrel::commands::feedback {

std::string joined_message(const Feedback& feedback) {
  std::string text;
  for (const auto& word : feedback.message) {
    if (&word != &feedback.message.front()) text += ' ';
    text += word;
  }
  return text;
}

void add_feedback_command(CLI::App& root, cli::TreeState& tree, FeedbackHandlers handlers) {
  const Handler<Feedback> run = [send = handlers.send](const Feedback& args, CommandContext& context) {
    send(joined_message(args), context);
  };
  auto [feedback, record] = add_command<Feedback>(root, "feedback", "Send feedback", tree, run);
  cli::add_words(feedback, "[MESSAGE]...", "Feedback message (multiple words accepted)", record.message);
  // From the first message word on, every word belongs to the message, "--plain" and "--help" too.
  feedback.positionals_at_end();
}

}  // namespace vantrel::commands::feedback
