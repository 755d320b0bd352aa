#pragma once

// Helpers that declare one argument of a command and bind it to a record field.
//
// CLI11 does the matching (names, clustering, `--name=value`, relations); the helpers do every
// conversion themselves, so a value reaches its field exactly as typed. An option that takes a
// value never takes one of its command's flags as that value: `-o --force` misses the value of
// -o, while `-o=--force` gives it (attached_values.hpp). A second occurrence of a single-value
// option and a value given to a switch are refused. Every refusal is a UsageError in the
// program's own words (usage_error.hpp). CLI11's own conversions
// would read "010" as octal, "0x10" as hex and "-1" as 2^64-1, drop a lone "{}" and split a word
// such as "[a,b]" into two list items.

#include <CLI/CLI.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/tree_state.hpp"

namespace vantrel::cli {

// A switch: true when given. A second occurrence and a value (`--json=true`) are refused.
CLI::Option* add_switch(CLI::App& app, const std::string& names, const std::string& help, bool& field);

// An option taking exactly one text value; the value name is the long name in upper case.
CLI::Option* add_text(CLI::App& app, const std::string& names, const std::string& help,
                      std::optional<std::string>& field);
// Same, for a field that always holds a value: mark it required, or its initial value is the
// default (shown in help).
CLI::Option* add_text(CLI::App& app, const std::string& names, const std::string& help, std::string& field);

// A positional text argument named by its usage form, e.g. "<NAME>" or "[TRANSCRIPT_ID]".
CLI::Option* add_positional(CLI::App& app, const std::string& usage_name, const std::string& help,
                            std::optional<std::string>& field);
CLI::Option* add_positional(CLI::App& app, const std::string& usage_name, const std::string& help, std::string& field);

// A positional taking every remaining word, e.g. "[GOAL]...".
CLI::Option* add_words(CLI::App& app, const std::string& usage_name, const std::string& help,
                       std::vector<std::string>& field);

// An option that may be repeated, one value per occurrence.
CLI::Option* add_repeated_text(CLI::App& app, const std::string& names, const std::string& help,
                               std::vector<std::string>& field);

// An unsigned decimal option: digits only, within the field's range.
template <typename Unsigned>
CLI::Option* add_number(CLI::App& app, const std::string& names, const std::string& help,
                        std::optional<Unsigned>& field);
// Same, for a field whose initial value is the default shown in help.
template <typename Unsigned>
CLI::Option* add_number(CLI::App& app, const std::string& names, const std::string& help, Unsigned& field);
// A size (a machine word): decimal digits with an optional leading "+"; the initial value is the
// default shown in help.
CLI::Option* add_size(CLI::App& app, const std::string& names, const std::string& help, std::size_t& field);

// An option (or a positional, when `names` is a usage form) that takes one word of a list,
// matched exactly. `on_word` receives the word's index in the list.
CLI::Option* add_choice(CLI::App& app, TreeState& tree, const std::string& names, const std::string& help,
                        std::span<const std::string_view> words, std::function<void(std::size_t)> on_word);
// Same, storing the word itself in a text field whose initial value is the default.
CLI::Option* add_choice(CLI::App& app, TreeState& tree, const std::string& names, const std::string& help,
                        std::span<const std::string_view> words, std::string& field);

// An option whose value may be left out: `-r`, `-r ID` and `--resume=ID`. A following word is
// taken as the value unless it starts with "-" or names one of the command's subcommands.
CLI::Option* add_optional_value(CLI::App& app, const std::string& names, const std::string& help,
                                std::optional<std::optional<std::string>>& field);

// Whether help shows the option's default text (the "no value" marker of an optional-value
// option is no default).
bool shows_default(const CLI::Option& option);

}  // namespace vantrel::cli
