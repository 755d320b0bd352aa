#include "output/terminal.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace vantrel::output {
namespace {

TEST(StandardTerminal, ReportsThisProcesssStreamsAndHandsAddressesToItsOpener) {
  std::vector<std::string> opened;
  const auto terminal = standard_terminal([&opened](std::string_view address) {
    opened.emplace_back(address);
    return address == "https://ok.test";
  });
  EXPECT_EQ(terminal->stdin_is_terminal(), ::isatty(STDIN_FILENO) == 1);
  EXPECT_EQ(terminal->stdout_is_terminal(), ::isatty(STDOUT_FILENO) == 1);
  EXPECT_TRUE(terminal->open_browser("https://ok.test"));
  EXPECT_FALSE(terminal->open_browser("https://no.test"));
  EXPECT_EQ(opened, (std::vector<std::string>{"https://ok.test", "https://no.test"}));
  EXPECT_FALSE(standard_terminal(nullptr)->open_browser("https://ok.test"));
}

TEST(RecordingTerminal, KeepsWritesAnswersInOrderAndFailsWritesWhenTold) {
  RecordingTerminal terminal;
  terminal.answers = {true, std::nullopt, false};
  EXPECT_EQ(terminal.confirm("a?"), true);
  EXPECT_EQ(terminal.confirm("b?"), std::nullopt);
  EXPECT_EQ(terminal.confirm("c?", false), false);
  EXPECT_EQ(terminal.confirm("d?"), std::nullopt);  // the script has run out
  EXPECT_EQ(terminal.questions, (std::vector<std::string>{"a?", "b?", "c?", "d?"}));

  EXPECT_FALSE(terminal.out("one "));
  EXPECT_FALSE(terminal.err("two"));
  terminal.write_failure = std::make_error_code(std::errc::no_space_on_device);
  EXPECT_EQ(terminal.out("lost"), std::errc::no_space_on_device);
  EXPECT_EQ(terminal.written, "one ");
  EXPECT_EQ(terminal.errors, "two");

  terminal.look.escapes = true;
  EXPECT_EQ(terminal.paint("x", Style{.color = Color::Red}), "\x1b[31mx\x1b[0m");
  terminal.look.escapes = false;
  EXPECT_EQ(terminal.paint("x", Style{.color = Color::Red}), "x");
}

}  // namespace
}  // namespace vantrel::output
