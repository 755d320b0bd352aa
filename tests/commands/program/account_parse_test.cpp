// `auth`, `init`, `update`, `whoami`, `feedback` and `completions`.

#include "parse_cases.hpp"

namespace vantrel::testing {}

namespace vantrel::commands::testing {

// The program's test rig (tests/support, namespace vantrel::testing) answers to testing:: here
// too, so that a test names both alike whichever of them its unit declares first.
using namespace ::vantrel::testing;
namespace {

// Fields are compared by equality, so a case that gives a whole object, such as `/command/init`,
// pins the full set of keys: adding a field to that record breaks it. A subcommand without
// arguments is an empty object under its own name, and a switch that was not typed is an explicit
// false.
TEST(AccountParse, AuthInitAndUpdate) {
  expect_accepted({
      {"auth login", {{"/command/auth", {{"login", Json::object()}}}}},
      {"auth logout", {{"/command/auth", {{"logout", Json::object()}}}}},
      {"auth status --plain", {{"/command/auth", {{"status", Json::object()}}}, {"/plain", true}}},
      {"init", {{"/command/init", {{"workspace", false}, {"yes", false}}}}},
      {"init --workspace -y", {{"/command/init", {{"workspace", true}, {"yes", true}}}}},
      {"update", {{"/command/update", {{"check", false}, {"yes", false}}}}},
      {"update --check -y", {{"/command/update", {{"check", true}, {"yes", true}}}}},
      {"whoami", {{"/command/whoami", Json::object()}}},
  });
  // `-y` and `--yes` are one switch, so giving both counts as a repeat, and the message uses the
  // long name. A switch refuses an attached value, as in `--yes=no`.
  expect_refused({
      {"auth login extra", "extra"},
      {"auth login --workspace", "--workspace"},
      {"auth bogus", "bogus"},
      {"update --yes --yes", "--yes"},
      {"update -y --yes", "--yes"},
      {"update --workspace", "--workspace"},
      {"init --yes=no", "yes"},
      {"whoami now", "now"},
  });
}

// The first plain word ends option parsing: in `feedback it breaks with --plain on` the switch
// becomes message text and `/plain` stays false, while `feedback --plain it breaks` still sets it.
TEST(AccountParse, FeedbackTakesEveryWordFromTheFirstOn) {
  const std::string kMessage = "/command/feedback/message";
  expect_accepted({
      {"feedback", {{kMessage, Json::array()}}},
      {"feedback Great tool, thanks", {{kMessage, {"Great", "tool,", "thanks"}}}},
      {"feedback 'Great tool, thanks'", {{kMessage, {"Great tool, thanks"}}}},
      {"feedback it breaks with --plain on",
       {{kMessage, {"it", "breaks", "with", "--plain", "on"}}, {"/plain", false}}},
      {"feedback --plain it breaks", {{kMessage, {"it", "breaks"}}, {"/plain", true}}},
      {"feedback -- -x", {{kMessage, {"-x"}}}},
      {"feedback please --help --version", {{kMessage, {"please", "--help", "--version"}}}},
      // Words that CLI11 would otherwise read as a list or as "nothing" stay as typed.
      {"feedback '[wip]' '[a,b]' '{}' ''", {{kMessage, {"[wip]", "[a,b]", "{}", ""}}}},
  });
  // Before the first word, a dash still starts an option, so `-x` needs the `--` of the accepted
  // case to become text.
  expect_refused({{"feedback -x", "-x"}});
  EXPECT_EQ(parse_to_json("feedback --help")["exit"], 0);
}

// Shell names match exactly, with no case folding and no prefixes: `Zsh` and `z` are both refused.
TEST(AccountParse, CompletionsTakeOneOfFiveShells) {
  expect_accepted({
      {"completions zsh", {{"/command/completions/shell", "zsh"}}},
      {"completions bash", {{"/command/completions/shell", "bash"}}},
      {"completions powershell", {{"/command/completions/shell", "powershell"}}},
  });
  expect_refused({
      {"completions Zsh", "[possible values: bash, elvish, fish, powershell, zsh]"},
      {"completions z", "possible values"},
      {"completions nushell", "invalid value 'nushell'"},
      {"completions", "not provided:\n  <SHELL>"},
      {"completions zsh bash", "bash"},
  });
}

}  // namespace
}  // namespace vantrel::commands::testing
