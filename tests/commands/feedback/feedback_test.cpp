#include "commands/feedback/feedback.hpp"

#include <gtest/gtest.h>

#include "command_rig.hpp"

namespace vantrel::commands::feedback {
namespace {

TEST(Feedback, TheWordsArriveAsOneTextWithSingleSpaces) {
  testing::CommandRig rig;
  std::vector<std::string> sent;
  const FeedbackHandlers handlers{.send = [&](const std::string& text, CommandContext&) { sent.push_back(text); }};
  const auto add = [&](CLI::App& root, cli::TreeState& tree) { add_feedback_command(root, tree, handlers); };

  rig.parse("feedback a b c", add).run(rig.context);
  rig.parse("feedback", add).run(rig.context);
  EXPECT_EQ(sent, (std::vector<std::string>{"a b c", ""}));

  // Words keep their own blanks and dashes.
  EXPECT_EQ(joined_message(Feedback{{"it", "breaks  twice", "--plain"}}), "it breaks  twice --plain");
}

}  // namespace
}  // namespace vantrel::commands::feedback
