#pragma once

// Values written in the same word as their option, "--org=acme" or "-o=acme", are marked before
// CLI11 sees the words, so that the argument helpers can tell them from a value that is the next
// word. Only a next word is checked for being a flag: `org delete -o --force` lacks the
// organisation, while `org delete -o=--force` names one that starts with dashes. A NUL byte never
// occurs in a process argument, so no typed word carries the mark.
//
//   "--org=acme"  ->  "--org=" + mark + "acme"     (CLI11 hands the option mark + "acme")
//   "-o=acme"     ->  "-o" + short mark of 'o' + "acme"
//
// Words after a lone "--" are left alone: they are positional words, whatever they look like.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::cli {

std::vector<std::string> mark_attached_values(std::vector<std::string> words);

// A value as CLI11 hands it over: the text without the mark, whether it was attached to its
// option, and for "-o=acme" the option's letter.
struct ValueWord {
  std::string text;
  bool attached = false;
  std::optional<char> short_name;
};
ValueWord read_value_word(std::string_view word);

// The word as the user typed it, for words CLI11 did not hand to an option: a positional word,
// or a leftover such as "-" + short mark of 'd' + "x", which was "-d=x" given to the switch -d.
std::string as_typed(std::string_view word);

}  // namespace vantrel::cli
