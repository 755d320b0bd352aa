// Command-line errors as a user meets them: an option never takes a flag of its command as its
// value, and every refusal is told in the program's words, in the user's order, with a suggestion
// for a mistyped command.

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "cli/command_tree.hpp"
#include "cli/usage_error.hpp"
#include "parse_cases.hpp"

namespace vantrel::testing {}

namespace vantrel::commands::testing {

// The program's test rig (tests/support, namespace vantrel::testing) answers to testing:: here
// too, so that a test names both alike whichever of them its unit declares first.
using namespace ::vantrel::testing;
namespace {

// Keeps only the text of the parts, so that an option's display can be compared with an unstyled
// refusal.
std::string plain(const cli::Message& message) {
  std::string text;
  for (const cli::MessagePart& part : message) text += part.text;
  return text;
}

// The first line of the refusal of `words` (the program path first), or what went wrong instead.
std::string refusal_of(const std::vector<std::string>& words) {
  const ProgramParse parse = parse_program(words);
  // get_if gives null when the variant holds a parsed line, which means the words were accepted.
  const auto* exit = std::get_if<cli::ParseExit>(&parse);
  if (exit == nullptr) return "(accepted)";
  // A refusal is status 2 on standard error. Help, for instance, comes back as "(exit 0)", which
  // cannot equal an expected "error: ..." and so fails the comparison with a readable reason
  // instead of an exception.
  if (exit->status != 2 || !exit->to_stderr) return "(exit " + std::to_string(exit->status) + ")";
  // The cut is at the first blank line, so a message that continues after a single newline stays
  // whole, such as "...were not provided:\n  <NAME>", while a tip or the usage is dropped. With no
  // blank line find gives npos and substr keeps the whole text.
  return exit->text.substr(0, exit->text.find("\n\n"));
}

std::string refusal_of(const std::string& line) {
  std::vector<std::string> words{"vantrel"};
  for (std::string& word : words_of(line)) words.push_back(std::move(word));
  return refusal_of(words);
}

// Every command of the tree that runs (no family, no `help`), with the words that select it.
void for_each_runnable(const CLI::App& command, std::vector<std::string> path,
                       const std::function<void(const CLI::App&, const std::vector<std::string>&)>& visit) {
  // A minimum of 0 means the command can run without a further word. Such a command is visited and
  // still descended into, because it may have control words below it, as `sidecar` has `stop`.
  if (command.get_require_subcommand_min() == 0) visit(command, path);
  // The filter that accepts everything makes CLI11 return the configured subcommands, hidden ones
  // included. Without a filter it would return only those met in a parse, and this tree has parsed
  // nothing.
  for (const CLI::App* sub : command.get_subcommands([](const CLI::App*) { return true; })) {
    if (cli::is_help_command(*sub)) continue;
    // Each subcommand gets its own copy of the path, so that one sibling's name does not end up in
    // the next one's line.
    std::vector<std::string> below = path;
    below.push_back(sub->get_name());
    for_each_runnable(*sub, below, visit);
  }
}

// A switch of the command: its own first one, else the global --plain.
std::string some_flag_of(const CLI::App& command) {
  // An expected maximum of 0 marks a switch that takes no value. Only long names are considered,
  // so a switch with just a short name is passed over.
  for (const CLI::Option* option : command.get_options()) {
    if (!option->get_positional() && option->get_expected_max() == 0 && !option->get_lnames().empty() &&
        option->get_lnames().front() != "help" && option->get_lnames().front() != "version") {
      return "--" + option->get_lnames().front();
    }
  }
  // Global flags are accepted at any depth, so this one is a flag of the command even when it has
  // no switch of its own.
  return "--plain";
}

TEST(ParseErrors, NoOptionTakesAFlagOfItsCommandAsItsValue) {
  const cli::CommandTree tree(build_program);
  std::set<std::string> met;
  for_each_runnable(tree.root(), {"vantrel"}, [&](const CLI::App& command, const std::vector<std::string>& path) {
    const std::string flag = some_flag_of(command);
    for (const CLI::Option* option : command.get_options()) {
      // A minimum below 1 leaves out switches and also options whose value may be omitted, such as
      // `--resume [<RESUME>]`: followed by a flag, those are complete as they stand.
      if (option->get_positional() || option->get_expected_min() < 1) continue;
      // The refusal names the option by this display whichever spelling was typed: `-o --force` is
      // reported for '--org <ORG>'.
      const std::string shown = plain(cli::argument_display(*option));
      std::vector<std::string> spellings;
      for (const std::string& name : option->get_snames()) spellings.push_back("-" + name);
      for (const std::string& name : option->get_lnames()) spellings.push_back("--" + name);
      for (const std::string& spelling : spellings) {
        std::vector<std::string> line = path;
        // The other required arguments are filled in first, leaving out the option under test, so
        // that the missing value is the only thing wrong. For `--fixture` of `internal
        // test-harness` this gives `--output 1 --fixture --fast`.
        for (std::string& word : required_argument_words(tree, command, option)) line.push_back(std::move(word));
        line.push_back(spelling);
        line.push_back(flag);
        const std::string typed = fmt::format("{}", fmt::join(line, " "));
        EXPECT_EQ(refusal_of(line), "error: a value is required for '" + shown + "' but none was supplied") << typed;

        // Written in the option's own word, the same text is its value.
        line.pop_back();
        // With the flag popped, the last word is the spelling, which now becomes one word such as
        // `--org=--force` or `-o=--force`.
        line.back() = spelling + "=" + flag;
        // Only this one refusal is ruled out. The line may still be refused for another reason, as
        // when an option that wants a whole number is given "--dry-run".
        EXPECT_EQ(refusal_of(line).find("a value is required"), std::string::npos) << typed;
        // `typed` was built before the line was rewritten, so the set holds the form with the
        // space, which the list below is written in.
        met.insert(typed);
      }
    }
  });
  // The walk went everywhere: hidden commands, control subcommands, short spellings.
  for (const char* typed :
       {"vantrel org delete -o --force", "vantrel internal test-harness --output 1 --fixture --fast",
        "vantrel sessions import --batch-size --dry-run", "vantrel sidecar stop --claude-pid --all",
        "vantrel code --llm-gateway-port --quiet", "vantrel resources show 1 -t --no-color"}) {
    // Without this check a walk that skipped commands or spellings would pass, since the loops
    // above expect nothing of what they do not reach.
    EXPECT_TRUE(met.contains(typed)) << typed;
  }
}

// A word counts as a flag only if the command knows it: `-x` is a value for `org info`, and so is
// a lone `-` or a quoted phrase that begins with `-v`. After `=` or after `--` even a known flag
// is plain text.
TEST(ParseErrors, AValueThatOnlyLooksLikeAFlagIsStillAValue) {
  expect_accepted({
      {"org info -o -x", {{"/command/org/info/org", "-x"}}},
      {"org info --org=--force", {{"/command/org/info/org", "--force"}}},
      {"org info -o=--force", {{"/command/org/info/org", "--force"}}},
      {"org info -o=acme", {{"/command/org/info/org", "acme"}}},
      {"org info --org=", {{"/command/org/info/org", ""}}},
      {"org info -o -", {{"/command/org/info/org", "-"}}},
      {"code -p '-v is what I want'", {{"/command/code/prompt", "-v is what I want"}}},
      {"code --resume=--x", {{"/command/code/launch/resume", {"--x"}}}},
      {"blueprint create fix -- --dry-run --x=-y",
       {{"/command/blueprint/create/goal", {"fix", "--dry-run", "--x=-y"}}}},
      {"feedback -- --x=y", {{"/command/feedback/message", {"--x=y"}}}},
  });
  // The expected texts are fragments of the refusal. `-vq` is refused like `-v` because it bundles
  // two flags of `code`, while `-1` is no flag, so it is taken as the value and fails later, as a
  // number.
  expect_refused({
      {"code -p -v", "a value is required for '--prompt <PROMPT>'"},
      {"code -p -vq", "a value is required for '--prompt <PROMPT>'"},
      {"sessions share X --revoke --list", "a value is required for '--revoke <SHARE_ID>'"},
      {"sessions list --org --json", "a value is required for '--org <ORG>'"},
      {"org delete -o --", "a value is required for '--org <ORG>'"},
      {"sessions list --limit -1", "invalid value '-1' for '--limit <LIMIT>': not a whole number"},
  });
}

TEST(ParseErrors, RefusalsAreToldInTheProgramsWords) {
  // The two `sessions share` rows differ only in word order, and the option typed first is named
  // first. The `{}` row checks that braces in a user's value come back literally, and 65536 is the
  // first port above the allowed range.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"org info --name x y", "unexpected argument '--name' found"},
      {"org info x y", "unexpected argument 'x' found"},
      {"sessions import --batch-size -5", "invalid value '-5' for '--batch-size <BATCH_SIZE>': not a whole number"},
      {"sessions import --batch-size 2.5", "invalid value '2.5' for '--batch-size <BATCH_SIZE>': not a whole number"},
      {"code --chrome=yes", "unexpected value 'yes' for '--chrome' found; no more were expected"},
      {"code --chrome={}", "unexpected value '{}' for '--chrome' found; no more were expected"},
      {"code -v -v", "the argument '--verbose' cannot be used multiple times"},
      {"org info --org a --org b", "the argument '--org <ORG>' cannot be used multiple times"},
      {"playbooks list -d=x", "unexpected value 'x' for '-d' found; no more were expected"},
      {"mcp serve --org", "a value is required for '--org <ORG>' but none was supplied"},
      {"code -vr -q", "the argument '--quiet' requires '--prompt <PROMPT>'"},
      {"org delete -o --force", "a value is required for '--org <ORG>' but none was supplied"},
      {"internal hook-handler", "the following required arguments were not provided:\n  --event <EVENT>"},
      {"project create", "the following required arguments were not provided:\n  <NAME>"},
      {"sessions share X --list --revoke a", "the argument '--list' cannot be used with '--revoke <SHARE_ID>'"},
      {"sessions share X --revoke a --list", "the argument '--revoke <SHARE_ID>' cannot be used with '--list'"},
      {"code --timeout 5", "the argument '--timeout <TIMEOUT>' requires '--prompt <PROMPT>'"},
      {"code --json", "the argument '--json' requires '--stop' or '--status'"},
      {"resources list --type Skill",
       "invalid value 'Skill' for '--type <TYPE>'\n  [possible values: agent, skill, command, tool, workflow, rule, "
       "playbook]"},
      {"completions nushell",
       "invalid value 'nushell' for '<SHELL>'\n  [possible values: bash, elvish, fish, powershell, zsh]"},
      {"lsp start --port 65536", "invalid value '65536' for '--port <PORT>': 65536 is not in 0..=65535"},
      {"auth --plain",
       "'vantrel auth' requires a subcommand but one was not provided\n"
       "  [subcommands: login, logout, status, help]"},
  };
  // Equality, not a search, so a change to any word of the message's first paragraph fails here.
  for (const auto& [line, message] : cases) EXPECT_EQ(refusal_of(line), "error: " + message) << line;
}

TEST(ParseErrors, OnlyTheSizeOptionTakesALeadingPlus) {
  // The expected value is the number 5, so the plus is consumed and not kept as text. The refusals
  // below show that other numeric options reject the same spelling.
  expect_accepted({{"sessions import --batch-size +5", {{"/command/sessions/import/batch_size", 5}}}});
  expect_refused({
      {"sessions list --limit +5", "invalid value '+5' for '--limit <LIMIT>': not a whole number"},
      {"lsp start --port +80", "invalid value '+80'"},
      {"blueprint create --max-turns +3", "invalid value '+3'"},
  });
}

TEST(ParseErrors, AMistypedCommandGetsTheNearestName) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"orgg", "unrecognized subcommand 'orgg'\n\n  tip: did you mean 'org'?"},
      {"sesions list", "unrecognized subcommand 'sesions'\n\n  tip: did you mean 'sessions'?"},
      {"sessions lsit", "unrecognized subcommand 'lsit'\n\n  tip: did you mean 'list'?"},
      {"help blueprnt", "unrecognized subcommand 'blueprnt'\n\n  tip: did you mean 'blueprint'?"},
      {"sidecar stpo", "unrecognized subcommand 'stpo'\n\n  tip: did you mean 'stop'?"},
      {"frobnicate", "unrecognized subcommand 'frobnicate'"},
      {"internl", "unrecognized subcommand 'internl'"},  // hidden commands are not offered
  };
  // refusal_of would cut the text at the blank line before the tip, so these cases take everything
  // up to the usage instead. That also proves that `frobnicate` gets no tip at all.
  for (const auto& [line, message] : cases) {
    const std::string text = std::get<cli::ParseExit>(parse_line(line)).text;
    EXPECT_EQ(text.substr(0, text.find("\n\nUsage:")), "error: " + message) << line;
  }
}

TEST(ParseErrors, StyledRefusalsMarkTheOffendingWordAndTheSuggestion) {
  // The words are taken by value because the program name is inserted in front of them. Only
  // standard error is styled, as that is where refusals go.
  const auto styled = [](std::vector<std::string> words) {
    words.insert(words.begin(), "vantrel");
    return std::get<cli::ParseExit>(parse_program(words, {.stdout_styled = false, .stderr_styled = true})).text;
  };
  EXPECT_NE(styled({"sessions", "list", "-n", "ten"}).find("'\x1b[33mten\x1b[0m'"), std::string::npos);
  EXPECT_NE(styled({"orgg"}).find("did you mean '\x1b[32morg\x1b[0m'?"), std::string::npos);
  // The option's name and its value name are coloured separately, and the quotes around them stay
  // unstyled.
  EXPECT_NE(styled({"mcp", "serve", "--org"}).find("'\x1b[32m--org\x1b[0m\x1b[90m <ORG>\x1b[0m'"), std::string::npos);
}

}  // namespace
}  // namespace vantrel::commands::testing
