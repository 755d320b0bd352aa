#include "output/terminal_text.hpp"

#include <gtest/gtest.h>

namespace vantrel::output {
namespace {

TEST(TerminalText, DropsControlCharactersAndKeepsTheRest) {
  struct Case {
    std::string input;
    std::string expected;
  };
  for (const Case& c : {Case{"Ada Lovelace", "Ada Lovelace"}, Case{"a\x1b[31mred\x1b[0m", "a[31mred[0m"},
                        Case{"tab\there\nline\r\x07\x7f", "tabhereline"},
                        Case{"c1 \xc2\x9b"
                             "31m \xc2\x85!",
                             "c1 31m !"},
                        Case{"caf\xc3\xa9 \xc2\xa0nbsp \xe2\x9c\x93", "caf\xc3\xa9 \xc2\xa0nbsp \xe2\x9c\x93"},
                        Case{"broken \xc2", "broken \xc2"}}) {
    EXPECT_EQ(without_control_characters(c.input), c.expected) << c.input;
  }
}

TEST(TerminalText, MessagesOfSeveralLinesKeepOnlyTheirLineFeeds) {
  // A clipboard write (OSC 52) and a screen clear arrive as inert text; the lines stay lines.
  EXPECT_EQ(lines_without_control_characters("API error (400): \x1b]52;c;aGk=\x07\x1b[2J\n\n  next\r\tline\xc2\x9d"),
            "API error (400): ]52;c;aGk=[2J\n\n  nextline");
}

TEST(TerminalText, BidirectionalControlsGoAndLookAlikesStay) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // U+202E (RLO) would show "exe.txt" reversed; every Bidi_Control character goes, in each form.
  for (const Case& c :
       {Case{"name\u202Etxt.exe", "nametxt.exe"},
        Case{"\u202A\u202B\u202C\u202D\u2066\u2067\u2068\u2069\u200E\u200F\u061Cx", "x"},
        // Neighbours that are not controls: U+2029, U+2065 (unassigned), U+200D (ZWJ), U+061B.
        Case{"\u2029\u2065\u200D\u061B", "\u2029\u2065\u200D\u061B"}, Case{"cut \xe2\x80", "cut \xe2\x80"}}) {
    EXPECT_EQ(without_control_characters(c.input), c.expected);
    EXPECT_EQ(lines_without_control_characters(c.input), c.expected);
    EXPECT_EQ(document_without_control_characters(c.input), c.expected);
  }
}

TEST(TerminalText, DocumentsKeepLineFeedsAndTabs) {
  using namespace std::string_literals;  // the NUL stays in the text
  EXPECT_EQ(document_without_control_characters("# Plan\x1b]0;owned\x07\n\n- [ ]\ttask\x1b[2J\x00\x7f\r\n\xc2\x9b"
                                                "31m end"s),
            "# Plan]0;owned\n\n- [ ]\ttask[2J\n31m end");
}

}  // namespace
}  // namespace vantrel::output
