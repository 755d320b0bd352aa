// The trunk of the command line: global flags at any depth, version, help and families given no
// word.

#include "parse_cases.hpp"

namespace vantrel::testing {}

namespace vantrel::commands::testing {

// The program's test rig (tests/support, namespace vantrel::testing) answers to testing:: here
// too, so that a test names both alike whichever of them its unit declares first.
using namespace ::vantrel::testing;
namespace {

// Uses EXPECT because a function that returns a value cannot use ASSERT; the view is returned even
// when the line was accepted.
Json exit_of(const std::string& line) {
  Json parsed = parse_to_json(line);
  EXPECT_TRUE(parsed.contains("exit")) << line << ": " << parsed.dump();
  return parsed;
}

TEST(TopLevelParse, NoSubcommandIsTheStatusOverview) {
  // The keys are JSON pointers into the view of the line. The bare program has a null command, as
  // its path has no words.
  expect_accepted({
      {"", {{"/command", nullptr}, {"/no_color", false}, {"/plain", false}, {"/debug", false}}},
      {"--debug", {{"/command", nullptr}, {"/debug", true}}},
      {"--no-color --plain", {{"/command", nullptr}, {"/no_color", true}, {"/plain", true}, {"/debug", false}}},
  });
}

TEST(TopLevelParse, GlobalFlagsGiveTheSameRecordBeforeAndAfterTheSubcommand) {
  // One pair puts the flag between family and command, `lsp --plain start`, so a middle position
  // is covered as well as both ends.
  const std::vector<std::pair<std::string, std::string>> pairs{
      {"--plain sessions list", "sessions list --plain"},
      {"--debug code", "code --debug"},
      {"--no-color --debug sidecar stop", "sidecar stop --debug --no-color"},
      {"--plain lsp start --stdio", "lsp --plain start --stdio"},
      {"--debug blueprint create --json x", "blueprint create --debug --json x"},
      {"--no-color internal hook-handler --event Stop", "internal hook-handler --event Stop --no-color"},
  };
  for (const auto& [before, after] : pairs) {
    const Json first = parse_to_json(before);
    // Two lines refused with the same text would compare equal, so the first must be shown to
    // parse before the comparison means anything.
    EXPECT_FALSE(first.contains("exit")) << before;
    EXPECT_EQ(first, parse_to_json(after)) << before << " vs " << after;
  }
  expect_refused({{"--plain --plain", "--plain"}, {"code --debug --debug", "--debug"}});
}

TEST(TopLevelParse, VersionIsAcceptedAtEveryDepth) {
  for (const std::string line : {"--version", "-V", "sessions list --version", "sidecar stop -V", "internal -V",
                                 "code --fork-session --version"}) {
    // The whole object is compared, and ordered_json also compares the order of keys, so they
    // stand as to_json writes them. `internal -V` shows that the version wins over the missing
    // subcommand.
    EXPECT_EQ(exit_of(line), (Json{{"exit", 0}, {"stream", "stdout"}, {"text", "vantrel 0.2.3\n"}})) << line;
  }
}

TEST(TopLevelParse, HelpGoesToStandardOutput) {
  for (const std::string line : {"--help", "-h", "help", "sessions list --help", "help sessions list",
                                 "sessions help list", "internal hook-handler -h"}) {
    const Json parsed = exit_of(line);
    EXPECT_EQ(parsed["exit"], 0) << line;
    EXPECT_EQ(parsed["stream"], "stdout") << line;
  }
  // Both ways of asking must give the same text, including the usage line, which therefore names
  // the command and not `help`.
  EXPECT_EQ(exit_of("help sessions list")["text"], exit_of("sessions list --help")["text"]);
  EXPECT_EQ(exit_of("help code")["text"], exit_of("code --help")["text"]);
}

TEST(TopLevelParse, AFamilyGivenNoWordPrintsItsHelpOnStandardError) {
  // `sidecar` and `code` are absent because they run without a further word.
  for (const std::string family : {"auth", "org", "project", "members", "resources", "playbooks", "sessions",
                                   "blueprint", "experiments", "internal", "lsp", "mcp"}) {
    const Json parsed = exit_of(family);
    EXPECT_EQ(parsed["exit"], 2) << family;
    EXPECT_EQ(parsed["stream"], "stderr") << family;
    // The text is that of --help; only the status and the stream tell the two apart.
    EXPECT_EQ(parsed["text"], exit_of(family + " --help")["text"]) << family;
  }
}

TEST(TopLevelParse, AFamilyGivenOnlyFlagsReportsTheMissingSubcommand) {
  // One flag is enough to change the outcome: `auth` alone prints its help, `auth --plain` gets an
  // error message instead.
  expect_refused({{"auth --plain", "requires a subcommand but one was not provided"},
                  {"lsp --debug", "requires a subcommand but one was not provided"},
                  {"playbooks --no-color", "requires a subcommand but one was not provided"}});
}

TEST(TopLevelParse, UnknownWordsAreRefused) {
  // Each second text is a fragment the refusal must contain. `code whoami` shows that a top-level
  // command is not recognised after another command.
  expect_refused({
      {"bogus", "bogus"},
      {"help bogus", "unrecognized subcommand 'bogus'"},
      {"help sessions bogus", "unrecognized subcommand 'bogus'"},
      {"--bogus", "--bogus"},
      {"code whoami", "whoami"},
      {"sessions list show", "show"},
  });
}

TEST(TopLevelParse, ErrorsNameTheCommandThatRefusedThem) {
  const Json parsed = exit_of("sessions share X --list --revoke y");
  // Compares the complete text, so the usage must be that of `sessions share` and not of the
  // program, and the spacing and final newline count.
  EXPECT_EQ(parsed["text"],
            "error: the argument '--list' cannot be used with '--revoke <SHARE_ID>'\n\n"
            "Usage: vantrel sessions share [OPTIONS] <ID>\n\n"
            "For more information, try '--help'.\n");
}

TEST(TopLevelParse, HiddenInternalCommandsStillRun) {
  // Hiding affects listings, not parsing. The pointers keep the hyphen of `hook-handler`, since a
  // path is split only at white space.
  expect_accepted({{"internal hook-handler --event Stop", {{"/command/internal/hook-handler/event", "Stop"}}},
                   {"internal test-harness --fixture f.jsonl --output r.json",
                    {{"/command/internal/test-harness/fixture", "f.jsonl"}}}});
}

}  // namespace
}  // namespace vantrel::commands::testing
