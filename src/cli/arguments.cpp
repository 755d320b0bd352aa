#include "cli/arguments.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string_view>
#include <utility>

#include "cli/attached_values.hpp"
#include "cli/unsigned_decimal.hpp"
#include "cli/usage_error.hpp"

namespace vantrel::cli {
namespace {

// A NUL byte never reaches a program through its arguments, so it can stand for "no value given":
// as the value of a switch's long name and of an optional-value option given bare. (A value
// written with "=" arrives marked, attached_values.hpp, so it never equals this.)
const std::string kNoValue(1, '\0');

// CLI11 matches a variadic positional while it has fewer values than its minimum; a minimum this
// large lets it take every remaining word without CLI11's list mode, which would split "[a,b]".
constexpr int kEveryWord = CLI::detail::expected_max_vector_size;

std::vector<std::string> split_names(const std::string& names) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= names.size()) {
    const std::size_t comma = std::min(names.find(',', start), names.size());
    parts.push_back(names.substr(start, comma - start));
    start = comma + 1;
  }
  return parts;
}

// "-o,--org" gives "ORG", "--repo-id" gives "REPO_ID".
std::string value_name_for(const std::string& names) {
  std::string value_name;
  for (const std::string& name : split_names(names)) {
    if (name.starts_with("--")) value_name = name.substr(2);
  }
  std::transform(value_name.begin(), value_name.end(), value_name.begin(),
                 [](unsigned char c) { return c == '-' ? '_' : static_cast<char>(std::toupper(c)); });
  return value_name;
}

// CLI11 spelling of a switch whose long names carry the "no value" marker as their own value.
std::string switch_names(const std::string& names) {
  std::string marked;
  for (const std::string& name : split_names(names)) {
    if (!marked.empty()) marked += ',';
    marked += name;
    if (name.starts_with("--")) marked += "{" + kNoValue + "}";
  }
  return marked;
}

// The option's letter and its switch-or-value nature, when `command` has an option "-{letter}".
const CLI::Option* short_option(const CLI::App& command, char letter) {
  return command.get_option_no_throw(std::string{'-', letter});
}

bool takes_value(const CLI::Option& option) {
  return option.get_expected_max() > 0 && option.get_type_size_max() > 0;
}

// Whether a word that follows an option is a flag of the command rather than the option's value:
// any word that starts with "--", and "-x…" when -x is an option of the command and the rest of
// the word is a value attached to it or a cluster of the command's switches ("-vq"). Any other
// word that starts with "-" ("-5", "-", "-v is great") is a value.
bool names_a_flag(const CLI::App& command, std::string_view word) {
  if (word.starts_with("--")) return true;
  if (word.size() < 2 || word[0] != '-') return false;
  const CLI::Option* first = short_option(command, word[1]);
  if (first == nullptr) return false;
  if (word.size() == 2 || takes_value(*first)) return true;
  return std::all_of(word.begin() + 2, word.end(), [&command](char letter) {
    const CLI::Option* option = short_option(command, letter);
    return option != nullptr && !takes_value(*option);
  });
}

bool from_environment(const CLI::Option& option, const std::string& text) {
  if (option.get_envname().empty()) return false;
  const char* value = std::getenv(option.get_envname().c_str());
  return value != nullptr && text == value;
}

enum class Repeats : bool { Refused, Allowed };

// The first check of every option that takes a value: the word CLI11 handed over becomes the
// value the user meant. A value in the option's own word ("--org=x") is taken as written; a next
// word that is one of the command's flags means the value is missing; a second occurrence of a
// single-value option is refused.
void check_value_words(const CLI::App& command, CLI::Option& option, Repeats repeats) {
  auto occurrences = std::make_shared<int>(0);
  // A transform, since it rewrites the word; CLI11 runs transforms before the other checks.
  option.transform(CLI::Validator(
      [&command, &option, repeats, occurrences](std::string& word) -> std::string {
        if (repeats == Repeats::Refused && ++*occurrences > 1) throw repeated(option);
        if (option.get_positional()) {
          word = as_typed(word);
          return {};
        }
        ValueWord value = read_value_word(word);
        if (!value.attached && names_a_flag(command, value.text) && !from_environment(option, value.text)) {
          throw missing_value(option);
        }
        word = std::move(value.text);
        return {};
      },
      ""));
}

CLI::Option* add_single(CLI::App& app, const std::string& names, const std::string& help,
                        std::function<void(const std::string&)> store) {
  CLI::Option* option = app.add_option(
      names,
      [store = std::move(store)](const CLI::results_t& results) {
        store(results.front());
        return true;
      },
      help);
  option->expected(1)->allow_extra_args(false)->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  if (!option->get_positional()) option->type_name(value_name_for(names));
  check_value_words(app, *option, Repeats::Refused);
  return option;
}

template <typename Unsigned>
Unsigned checked_number(const std::string& text, PlusSign plus) {
  return static_cast<Unsigned>(
      std::get<std::uint64_t>(read_unsigned_decimal(text, std::numeric_limits<Unsigned>::max(), plus)));
}

template <typename Unsigned>
CLI::Validator unsigned_decimal(const CLI::Option& option, PlusSign plus) {
  return CLI::Validator(
      [&option, plus](std::string& text) -> std::string {
        auto value = read_unsigned_decimal(text, std::numeric_limits<Unsigned>::max(), plus);
        if (const auto* reason = std::get_if<std::string>(&value)) throw invalid_value(option, text, *reason);
        return {};
      },
      "");
}

CLI::Validator one_of(const CLI::Option& option, std::vector<std::string> words) {
  return CLI::Validator(
      [&option, words = std::move(words)](std::string& text) -> std::string {
        if (std::find(words.begin(), words.end(), text) == words.end()) throw invalid_choice(option, text, words);
        return {};
      },
      "");
}

template <typename Unsigned, typename Field>
CLI::Option* add_unsigned(CLI::App& app, const std::string& names, const std::string& help, Field& field,
                          PlusSign plus) {
  CLI::Option* option = add_single(
      app, names, help, [&field, plus](const std::string& text) { field = checked_number<Unsigned>(text, plus); });
  return option->check(unsigned_decimal<Unsigned>(*option, plus));
}

}  // namespace

CLI::Option* add_switch(CLI::App& app, const std::string& names, const std::string& help, bool& field) {
  CLI::Option* option = app.add_flag(switch_names(names), help)->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  auto given = std::make_shared<bool>(false);
  // The long names give the "no value" marker when bare, the short ones "true"; a value attached
  // with "=" arrives marked.
  return option->each([option, &field, given](const std::string& word) {
    if (ValueWord value = read_value_word(word); value.attached) {
      const std::string flag =
          value.short_name ? std::string{'-', *value.short_name} : "--" + option->get_lnames().front();
      throw unexpected_value(flag, value.text);
    }
    if (std::exchange(*given, true)) throw repeated(*option);
    field = true;
  });
}

CLI::Option* add_text(CLI::App& app, const std::string& names, const std::string& help,
                      std::optional<std::string>& field) {
  return add_single(app, names, help, [&field](const std::string& text) { field = text; });
}

CLI::Option* add_text(CLI::App& app, const std::string& names, const std::string& help, std::string& field) {
  CLI::Option* option = add_single(app, names, help, [&field](const std::string& text) { field = text; });
  if (!field.empty()) option->default_str(field);
  return option;
}

CLI::Option* add_positional(CLI::App& app, const std::string& usage_name, const std::string& help,
                            std::optional<std::string>& field) {
  return add_text(app, usage_name, help, field);
}

CLI::Option* add_positional(CLI::App& app, const std::string& usage_name, const std::string& help, std::string& field) {
  return add_text(app, usage_name, help, field)->required();
}

CLI::Option* add_words(CLI::App& app, const std::string& usage_name, const std::string& help,
                       std::vector<std::string>& field) {
  CLI::Option* option = app.add_option(
      usage_name,
      [&field](const CLI::results_t& results) {
        field.clear();
        for (const std::string& word : results) field.push_back(as_typed(word));
        return true;
      },
      help);
  return option->expected(kEveryWord, kEveryWord)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->required(false);
}

CLI::Option* add_repeated_text(CLI::App& app, const std::string& names, const std::string& help,
                               std::vector<std::string>& field) {
  CLI::Option* option = app.add_option(
      names,
      [&field](const CLI::results_t& results) {
        field.assign(results.begin(), results.end());
        return true;
      },
      help);
  option->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->type_name(value_name_for(names));
  check_value_words(app, *option, Repeats::Allowed);
  return option;
}

template <typename Unsigned>
CLI::Option* add_number(CLI::App& app, const std::string& names, const std::string& help,
                        std::optional<Unsigned>& field) {
  return add_unsigned<Unsigned>(app, names, help, field, PlusSign::Refused);
}

template <typename Unsigned>
CLI::Option* add_number(CLI::App& app, const std::string& names, const std::string& help, Unsigned& field) {
  return add_unsigned<Unsigned>(app, names, help, field, PlusSign::Refused)->default_str(std::to_string(field));
}

CLI::Option* add_size(CLI::App& app, const std::string& names, const std::string& help, std::size_t& field) {
  return add_unsigned<std::size_t>(app, names, help, field, PlusSign::Accepted)->default_str(std::to_string(field));
}

template CLI::Option* add_number(CLI::App&, const std::string&, const std::string&, std::optional<std::uint16_t>&);
template CLI::Option* add_number(CLI::App&, const std::string&, const std::string&, std::optional<std::uint32_t>&);
template CLI::Option* add_number(CLI::App&, const std::string&, const std::string&, std::optional<std::uint64_t>&);
template CLI::Option* add_number(CLI::App&, const std::string&, const std::string&, std::uint32_t&);
template CLI::Option* add_number(CLI::App&, const std::string&, const std::string&, std::uint64_t&);

CLI::Option* add_choice(CLI::App& app, TreeState& tree, const std::string& names, const std::string& help,
                        std::span<const std::string_view> words, std::function<void(std::size_t)> on_word) {
  std::vector<std::string> list(words.begin(), words.end());
  CLI::Option* option = add_single(app, names, help, [list, on_word = std::move(on_word)](const std::string& word) {
    on_word(static_cast<std::size_t>(std::find(list.begin(), list.end(), word) - list.begin()));
  });
  option->check(one_of(*option, list));
  tree.possible_values[option] = std::move(list);
  return option;
}

CLI::Option* add_choice(CLI::App& app, TreeState& tree, const std::string& names, const std::string& help,
                        std::span<const std::string_view> words, std::string& field) {
  CLI::Option* option = add_choice(app, tree, names, help, words,
                                   [list = std::vector<std::string>(words.begin(), words.end()),
                                    &field](std::size_t index) { field = list[index]; });
  if (!field.empty()) option->default_str(field);
  return option;
}

CLI::Option* add_optional_value(CLI::App& app, const std::string& names, const std::string& help,
                                std::optional<std::optional<std::string>>& field) {
  CLI::Option* option = app.add_option(
      names,
      [&field](const CLI::results_t& results) {
        const std::string& value = results.front();
        field = value == kNoValue ? std::optional<std::string>{} : std::optional<std::string>{value};
        return true;
      },
      help);
  // A bare occurrence records the option's default text as its value: the marker. CLI11 takes a
  // next word only when it is not an option or subcommand, so no next word names a flag here.
  option->expected(0, 1)
      ->default_str(kNoValue)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw)
      ->type_name(value_name_for(names));
  check_value_words(app, *option, Repeats::Refused);
  return option;
}

bool shows_default(const CLI::Option& option) {
  const std::string& text = option.get_default_str();
  return !text.empty() && text.find('\0') == std::string::npos;
}

}  // namespace vantrel::cli
