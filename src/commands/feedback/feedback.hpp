#pragma once

// `vantrel feedback [MESSAGE]...`: sends the user's feedback.

#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <vector>

#include "cli/tree_state.hpp"
#include "commands/invocation.hpp"
#include "commands/not_built.hpp"

namespace vantrel::commands::feedback {

// The words as typed.
struct Feedback {
  std::vector<std::string> message;
  friend bool operator==(const Feedback&, const Feedback&) = default;
};

// The words of the message joined with single spaces (empty without words).
std::string joined_message(const Feedback& feedback);

struct FeedbackHandlers {
  // Receives joined_message of the record.
  std::function<void(const std::string& message, CommandContext& context)> send =
      [](const std::string&, CommandContext&) { fail_not_built("vantrel feedback"); };
};

void add_feedback_command(CLI::App& root, cli::TreeState& tree, FeedbackHandlers handlers = {});

}  // namespace vantrel::commands::feedback
