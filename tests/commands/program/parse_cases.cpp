/*
 * Turns tables of command lines into parser checks. Each line is split into words, given a program
 * path in front, parsed, and converted to JSON, on which the expectations are tested. A parse that
 * ended early shows up as an `exit` key, and that key separates refused lines from accepted ones.
 * No state is kept between cases.
 */
#include "parse_cases.hpp"

#include <gtest/gtest.h>

#include <CLI/CLI.hpp>

namespace vantrel::testing {}

namespace vantrel::commands::testing {

// The program's test rig (tests/support, namespace vantrel::testing) answers to testing:: here
// too, so that a test names both alike whichever of them its unit declares first.
using namespace ::vantrel::testing;

// A quote toggles quoting without ending the word, so `x'a b'y` is the single word `xa by`. There
// are no escapes.
std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  bool quoted = false;
  for (char c : line) {
    if (c == '\'') {
      quoted = !quoted;
      // Marks a word as begun even if no character follows; without it `''` would vanish.
      in_word = true;
    } else if (c == ' ' && !quoted) {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(word);
  return words;
}

std::vector<std::string> required_argument_words(const cli::CommandTree& tree, const CLI::App& command,
                                                 const CLI::Option* skipped) {
  std::vector<std::string> options;
  std::vector<std::string> positionals;
  for (const CLI::Option* option : command.get_options([](const CLI::Option* o) { return o->get_required(); })) {
    if (option == skipped) continue;
    const auto choices = tree.possible_values(*option);
    // An argument with fixed choices would refuse "1", so its first choice is used.
    const std::string value = choices.empty() ? "1" : choices.front();
    if (option->get_positional()) {
      positionals.push_back(value);
    } else {
      options.push_back("--" + option->get_lnames().front());
      options.push_back(value);
    }
  }
  options.insert(options.end(), positionals.begin(), positionals.end());
  return options;
}

ProgramParse parse_line(const std::string& line) {
  std::vector<std::string> arguments{"/usr/local/bin/vantrel"};
  for (std::string& word : words_of(line)) arguments.push_back(std::move(word));
  return parse_program(arguments);
}

Json parse_to_json(const std::string& line) {
  return to_json(parse_line(line));
}

void expect_accepted(const std::vector<Accepted>& cases) {
  for (const Accepted& accepted : cases) {
    SCOPED_TRACE("vantrel " + accepted.line);
    const Json parsed = parse_to_json(accepted.line);
    // A failed ASSERT leaves this function, so the remaining cases of the table are not run.
    ASSERT_FALSE(parsed.contains("exit")) << parsed.dump();
    for (const auto& [pointer, expected] : accepted.fields) {
      EXPECT_EQ(parsed.at(Json::json_pointer(pointer)), expected) << pointer;
    }
  }
}

void expect_refused(const std::vector<Refused>& cases) {
  for (const Refused& refused : cases) {
    SCOPED_TRACE("vantrel " + refused.line);
    const Json parsed = parse_to_json(refused.line);
    // Must precede the lookups below: indexing a const JSON object with an absent key is
    // undefined.
    ASSERT_TRUE(parsed.contains("exit")) << parsed.dump();
    EXPECT_EQ(parsed["exit"], 2);
    EXPECT_EQ(parsed["stream"], "stderr");
    const std::string text = parsed["text"];
    EXPECT_TRUE(text.starts_with("error: ")) << text;
    EXPECT_NE(text.find(refused.message_part), std::string::npos) << text;
  }
}

}  // namespace vantrel::commands::testing
