/*
 * Checks which addresses count as web addresses and how an opener program is launched for them.
 * The launch tests put a shell script in a temporary directory in the browser's place, then judge
 * the launch by the returned bool and by the file in which the script records its arguments.
 */
#include "services/sign_in/browser_opener.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_env.hpp"

namespace vantrel::services {
namespace {

TEST(BrowserOpener, OnlyWebAddressesWithoutBlanksOrControlsQualify) {
  struct Case {
    const char* address;
    bool web;
  };
  for (const Case& c :
       {Case{"https://web.example/auth/device-verify?code=AB-12", true}, Case{"HTTP://web.example", true},
        Case{"http://", false}, Case{"file:///etc/passwd", false}, Case{"javascript:alert(1)", false},
        Case{"--help", false}, Case{"https://web.example/a b", false}, Case{"https://web.example/\n", false},
        Case{"", false}}) {
    EXPECT_EQ(is_web_address(c.address), c.web) << c.address;
  }
}

class BrowserOpenerRun : public ::testing::Test {
 protected:
  // An opener script that records its arguments, one per line, and exits with `status`.
  std::string opener(int status, const std::string& before_exit = "") {
    // `before_exit` is pasted directly before `exit`, so it must end with its own newline.
    const std::filesystem::path script =
        dir.write_file("opener", "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\" >> '" + record().string() + "'; done\n" +
                                     before_exit + "exit " + std::to_string(status) + "\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return script.string();
  }
  std::filesystem::path record() const { return dir.path() / "args"; }
  std::string recorded() const {
    std::ifstream file(record());
    return std::string(std::istreambuf_iterator<char>(file), {});
  }

  vantrel::testing::TempDir dir;
};

TEST_F(BrowserOpenerRun, HandsTheAddressOverAsOneArgument) {
  // A shell would split this at `;` and `&` and run `$(id)`; one recorded line equal to the
  // address shows that it arrived whole.
  const std::string address = "https://web.example/verify?code=A;B&c=$(id)";
  EXPECT_TRUE(open_in_browser(address, {.program = opener(0)}));
  EXPECT_EQ(recorded(), address + "\n");
}

TEST_F(BrowserOpenerRun, FailureToOpenIsReported) {
  EXPECT_FALSE(open_in_browser("https://web.example", {.program = opener(3)}));
  EXPECT_FALSE(open_in_browser("https://web.example", {.program = (dir.path() / "missing").string()}));
  // The script would exit with 0, but its 5 s sleep outlasts the 100 ms timeout, which counts as
  // failure.
  EXPECT_FALSE(open_in_browser("https://web.example",
                               {.program = opener(0, "sleep 5\n"), .timeout = std::chrono::milliseconds(100)}));
}

TEST_F(BrowserOpenerRun, NeverStartsTheOpenerForOtherSchemes) {
  EXPECT_FALSE(open_in_browser("file:///etc/passwd", {.program = opener(0)}));
  // The script creates this file at its first argument, so its absence shows that the refusal came
  // before any launch.
  EXPECT_FALSE(std::filesystem::exists(record()));
}

}  // namespace
}  // namespace vantrel::services
