#include "output/yes_no_prompt.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace vantrel::output {
namespace {

struct Asked {
  std::optional<bool> answer;
  std::string shown;
};

Asked ask(const std::string& typed, bool default_yes = true) {
  std::istringstream input(typed);
  Asked asked;
  asked.answer = ask_yes_no(
      "Sign in?", default_yes, input, [&](std::string_view text) { asked.shown += text; }, false);
  return asked;
}

TEST(YesNoPrompt, AnswersAndDefaults) {
  struct Case {
    std::string typed;
    bool default_yes;
    std::optional<bool> answer;
  };
  for (const Case& c : {Case{"\n", true, true}, Case{"\n", false, false}, Case{"y\n", false, true},
                        Case{"  YES \n", false, true}, Case{"n\n", true, false}, Case{"No\n", true, false},
                        Case{"", true, std::nullopt}, Case{"maybe", true, std::nullopt}}) {
    EXPECT_EQ(ask(c.typed, c.default_yes).answer, c.answer) << c.typed;
  }
}

TEST(YesNoPrompt, ShowsTheDefaultAndAsksAgainAfterAnUnknownAnswer) {
  Asked asked = ask("maybe\nn\n");
  EXPECT_EQ(asked.answer, false);
  EXPECT_EQ(asked.shown, "Sign in? [Y/n] Sign in? [Y/n] ");
  EXPECT_EQ(ask("\n", false).shown, "Sign in? [y/N] ");
}

}  // namespace
}  // namespace vantrel::output
