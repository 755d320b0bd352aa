/*
 * Runs the single-choice, multiple-choice and free-text prompts on typed text held in a string
 * stream, with a writer that collects what they print, so no terminal is needed. A test scripts
 * the lines a user would type, then compares the answer and, where the wording matters, the whole
 * output. Input that ends before an answer is settled gives nullopt, which stays distinct from an
 * empty selection.
 */
#include "output/choice_prompt.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace vantrel::output {
namespace {

// The writer captures `this` and appends to `text`, so a Shown must stay in place and outlive the
// writers it hands out.
struct Shown {
  std::string text;
  PromptWriter writer() {
    return [this](std::string_view part) { text += part; };
  }
};

TEST(ChoicePrompt, TakesAnItemNumberAndAsksAgainOtherwise) {
  struct Case {
    std::string typed;
    std::optional<std::size_t> chosen;
  };
  // Items are typed from 1 but returned from 0, so " 2 " gives 1. In the third case 0, 3, the
  // empty line and x are turned down one after another before 2 is taken. "-1" and the number too
  // large for size_t are turned down as well, and then the input ends.
  for (const Case& c : {Case{"1\n", 0}, Case{" 2 \n", 1}, Case{"0\n3\n\nx\n2\n", 1}, Case{"-1\n", std::nullopt},
                        Case{"", std::nullopt}, Case{"99999999999999999999999\n", std::nullopt}}) {
    std::istringstream input(c.typed);
    Shown shown;
    EXPECT_EQ(ask_choice("Pick", {"a", "b"}, input, shown.writer(), false), c.chosen) << c.typed;
  }
}

TEST(ChoicePrompt, ListsTheItemsWithoutControlCharacters) {
  std::istringstream input("x\n1\n");
  Shown shown;
  EXPECT_EQ(ask_choice("Organization", {"Acme\x1b[2J (acme)", "Beta (beta)"}, input, shown.writer(), false), 0u);
  // The refused "x" repeats only the question, not the list. Of the escape sequence just the ESC
  // byte goes; the printable "[2J" stays.
  EXPECT_EQ(shown.text, "Organization\n  1) Acme[2J (acme)\n  2) Beta (beta)\nChoice [1-2] Choice [1-2] ");
}

TEST(ChoicePrompt, NothingToChooseFromIsNoAnswer) {
  std::istringstream input("1\n");
  Shown shown;
  EXPECT_EQ(ask_choice("Pick", {}, input, shown.writer(), false), std::nullopt);
  EXPECT_EQ(shown.text, "");
}

TEST(MultipleChoicePrompt, StartsWithEverythingChosenAndEndsOnlyByConfirming) {
  using Positions = std::vector<std::size_t>;
  struct Case {
    std::string typed;
    std::optional<Positions> chosen;
  };
  // A line flips the items it names: "1, 3" leaves only item 2, then "3" brings item 3 back, which
  // gives {1, 2}. "2 x" flips nothing, since one bad word rejects the whole line. A lone "2" is
  // never confirmed, so there is no answer.
  for (const Case& c : {Case{"\n", Positions{0, 1, 2}}, Case{"2\n\n", Positions{0, 2}},
                        Case{"1, 3\n3\n\n", Positions{1, 2}}, Case{"1 2 3\n\n", Positions{}},
                        Case{"q\n4\n2 x\n\n", Positions{0, 1, 2}}, Case{"2\n", std::nullopt}, Case{"", std::nullopt}}) {
    std::istringstream input(c.typed);
    Shown shown;
    EXPECT_EQ(ask_choices("Pick", {"a", "b", "c"}, input, shown.writer(), false), c.chosen) << c.typed;
  }
}

TEST(MultipleChoicePrompt, ShowsTheMarksAgainAfterEachToggleWithoutControlCharacters) {
  std::istringstream input("1\n\n");
  Shown shown;
  EXPECT_EQ(ask_choices("Agents", {"evil\x1b]0;x\x07", "ok"}, input, shown.writer(), false),
            (std::vector<std::size_t>{1}));
  EXPECT_EQ(shown.text,
            "Agents\n  1) [x] evil]0;x\n  2) [x] ok\nToggle by number, Enter to confirm: "
            "Agents\n  1) [ ] evil]0;x\n  2) [x] ok\nToggle by number, Enter to confirm: ");
  std::istringstream none("\n");
  // Enter would confirm a selection, but with no items the result is nullopt and not an empty
  // vector.
  EXPECT_EQ(ask_choices("Agents", {}, none, shown.writer(), false), std::nullopt);
}

TEST(TextPrompt, TakesTheTrimmedLineOrTheDefault) {
  struct Case {
    std::string typed;
    std::optional<std::string_view> fallback;
    std::optional<std::string> answer;
    std::string shown;
  };
  // The fallback stands in for an empty line, not for the end of input: "" with the fallback "web"
  // gives nullopt, and a newline closes the open prompt line.
  for (const Case& c : {Case{"  web  \n", std::nullopt, "web", "Name: "}, Case{"\n", "web", "web", "Name [web]: "},
                        Case{"\n\napi\n", std::nullopt, "api", "Name: Name: Name: "},
                        Case{"", "web", std::nullopt, "Name [web]: \n"}}) {
    std::istringstream input(c.typed);
    Shown shown;
    EXPECT_EQ(ask_text("Name", c.fallback, input, shown.writer(), false), c.answer) << c.typed;
    EXPECT_EQ(shown.text, c.shown) << c.typed;
  }
}

}  // namespace
}  // namespace vantrel::output
