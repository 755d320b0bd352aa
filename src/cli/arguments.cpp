#include "cli/arguments.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <utility>

#include "cli/unsigned_decimal.hpp"

namespace vantrel::cli {
namespace {

// A NUL byte never reaches a program through its arguments, so it can stand for "no value given":
// as the value of a switch's long name (which makes `--json=anything` a refused override) and as
// the value of an optional-value option given bare.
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
  return option;
}

template <typename Unsigned>
Unsigned checked_number(const std::string& text) {
  return static_cast<Unsigned>(
      std::get<std::uint64_t>(read_unsigned_decimal(text, std::numeric_limits<Unsigned>::max())));
}

template <typename Unsigned>
CLI::Validator unsigned_decimal() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        auto value = read_unsigned_decimal(text, std::numeric_limits<Unsigned>::max());
        if (const auto* message = std::get_if<std::string>(&value)) return *message;
        return {};
      },
      "");
}

CLI::Validator one_of(std::vector<std::string> words) {
  return CLI::Validator(
      [words = std::move(words)](std::string& text) -> std::string {
        if (std::find(words.begin(), words.end(), text) != words.end()) return {};
        return fmt::format("invalid value '{}' [possible values: {}]", text, fmt::join(words, ", "));
      },
      "");
}

}  // namespace

CLI::Option* add_switch(CLI::App& app, const std::string& names, const std::string& help, bool& field) {
  return app.add_flag(switch_names(names), help)
      ->disable_flag_override()
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw)
      ->each([&field](const std::string&) { field = true; });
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
        field.assign(results.begin(), results.end());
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
  return option->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->type_name(value_name_for(names));
}

template <typename Unsigned>
CLI::Option* add_number(CLI::App& app, const std::string& names, const std::string& help,
                        std::optional<Unsigned>& field) {
  return add_single(app, names, help, [&field](const std::string& text) { field = checked_number<Unsigned>(text); })
      ->check(unsigned_decimal<Unsigned>());
}

template <typename Unsigned>
CLI::Option* add_number(CLI::App& app, const std::string& names, const std::string& help, Unsigned& field) {
  return add_single(app, names, help, [&field](const std::string& text) { field = checked_number<Unsigned>(text); })
      ->check(unsigned_decimal<Unsigned>())
      ->default_str(std::to_string(field));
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
  option->check(one_of(list));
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
  // A bare occurrence records the option's default text as its value: the marker.
  return option->expected(0, 1)
      ->default_str(kNoValue)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw)
      ->type_name(value_name_for(names));
}

bool shows_default(const CLI::Option& option) {
  const std::string& text = option.get_default_str();
  return !text.empty() && text.find('\0') == std::string::npos;
}

}  // namespace vantrel::cli
