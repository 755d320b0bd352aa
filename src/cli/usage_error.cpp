/*
 * Builds command-line errors as lists of text parts, each tagged with an emphasis, and wraps them
 * in an exception that CLI11's parse can carry out. Each error function strings its parts together
 * through Builder, which turns the finished list into a UsageError. The emphasis becomes a colour
 * only when the error is rendered, so the same message serves plain and styled output. The
 * functions return the error and leave throwing it to the caller.
 */
#include "cli/usage_error.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <utility>

#include "cli/help_styles.hpp"
#include "output/color.hpp"

namespace vantrel::cli {
namespace {

constexpr output::Style kOffending{output::Color::Yellow, false, false};

// Literal and Suggestion share one style; None leaves the switch and gets the default style. With
// no default label, a compiler can warn when a new emphasis is not handled.
output::Style style_of(Emphasis emphasis) {
  switch (emphasis) {
    case Emphasis::Offending:
      return kOffending;
    case Emphasis::Literal:
    case Emphasis::Suggestion:
      return kLiteral;
    case Emphasis::Placeholder:
      return kPlaceholder;
    case Emphasis::None:
      break;
  }
  return {};
}

std::string plain_text(const Message& message) {
  std::string text;
  for (const MessagePart& part : message) text += part.text;
  return text;
}

// Appends the parts one after the other; text between them is plain.
class Builder {
 public:
  Builder& text(std::string_view text) { return add(text, Emphasis::None); }
  Builder& offending(std::string_view word) { return add(word, Emphasis::Offending); }
  Builder& literal(std::string_view word) { return add(word, Emphasis::Literal); }
  Builder& suggestion(std::string_view word) { return add(word, Emphasis::Suggestion); }
  Builder& parts(const Message& message) {
    message_.insert(message_.end(), message.begin(), message.end());
    return *this;
  }
  Builder& argument(const CLI::Option& option) { return parts(argument_display(option)); }
  // Moves the collected parts out, so a builder is spent after this call and it has to come last
  // in a chain.
  UsageError error() { return UsageError(std::move(message_)); }

 private:
  Builder& add(std::string_view text, Emphasis emphasis) {
    message_.push_back({std::string(text), emphasis});
    return *this;
  }
  Message message_;
};

}  // namespace

Message argument_display(const CLI::Option& option) {
  // A positional is one placeholder part, its name, with no separate value after it.
  if (option.get_positional()) return {{option.get_name(), Emphasis::Placeholder}};
  Message display;
  // The first long name wins over a short one: "-n,--limit" is shown as "--limit".
  if (!option.get_lnames().empty()) {
    display.push_back({"--" + option.get_lnames().front(), Emphasis::Literal});
  } else if (!option.get_snames().empty()) {
    display.push_back({"-" + option.get_snames().front(), Emphasis::Literal});
  }
  // An option that takes no values, such as a switch, keeps just its name. A minimum of zero
  // values means the value may be left out, which the square brackets show: "--resume [<RESUME>]"
  // against "--org <ORG>".
  if (option.get_expected_max() > 0 && option.get_type_size_max() > 0) {
    const std::string value = "<" + option.get_type_name() + ">";
    display.push_back({option.get_expected_min() == 0 ? " [" + value + "]" : " " + value, Emphasis::Placeholder});
  }
  return display;
}

// The base class is initialised before message_, so plain_text reads the parts before they are
// moved away. 2 is the exit code handed to CLI11.
UsageError::UsageError(Message message)
    : CLI::ParseError("UsageError", plain_text(message), 2), message_(std::move(message)) {}

std::string UsageError::render(bool styled) const {
  std::string text;
  // Painting goes part by part, so a colour covers its own word and not the quotes around it,
  // which belong to the neighbouring plain parts.
  for (const MessagePart& part : message_) text += output::paint(part.text, style_of(part.emphasis), styled);
  return text;
}

UsageError missing_value(const CLI::Option& option) {
  return Builder().text("a value is required for '").argument(option).text("' but none was supplied").error();
}

UsageError invalid_value(const CLI::Option& option, std::string_view word, std::string_view reason) {
  return Builder()
      .text("invalid value '")
      .offending(word)
      .text("' for '")
      .argument(option)
      .text("': ")
      .text(reason)
      .error();
}

UsageError invalid_choice(const CLI::Option& option, std::string_view word, std::span<const std::string> words) {
  return Builder()
      .text("invalid value '")
      .offending(word)
      .text("' for '")
      .argument(option)
      .text(fmt::format("'\n  [possible values: {}]", fmt::join(words, ", ")))
      .error();
}

UsageError unexpected_value(std::string_view flag, std::string_view value) {
  return Builder()
      .text("unexpected value '")
      .offending(value)
      .text("' for '")
      .literal(flag)
      .text("' found; no more were expected")
      .error();
}

UsageError repeated(const CLI::Option& option) {
  return Builder().text("the argument '").argument(option).text("' cannot be used multiple times").error();
}

UsageError unexpected_argument(std::string_view word) {
  return Builder().text("unexpected argument '").offending(word).text("' found").error();
}

// A named builder instead of one chain, because the tip is added only when there is a suggestion.
// The blank line before the tip comes from the two line breaks in its text.
UsageError unrecognized_subcommand(std::string_view word, const std::optional<std::string>& suggestion) {
  Builder message;
  message.text("unrecognized subcommand '").offending(word).text("'");
  if (suggestion) message.text("\n\n  tip: did you mean '").suggestion(*suggestion).text("'?");
  return message.error();
}

UsageError missing_arguments(const std::vector<const CLI::Option*>& options) {
  Builder message;
  message.text("the following required arguments were not provided:");
  // Each argument brings its own line break in front, so the message does not end with one.
  for (const CLI::Option* option : options) message.text("\n  ").argument(*option);
  return message.error();
}

UsageError conflict(const CLI::Option& given, const CLI::Option& other) {
  return Builder()
      .text("the argument '")
      .argument(given)
      .text("' cannot be used with '")
      .argument(other)
      .text("'")
      .error();
}

// The requirement goes in without quotes added here, unlike `given`; the caller puts them in
// `required`, which lets it name a choice of two.
UsageError requirement(const CLI::Option& given, const Message& required) {
  return Builder().text("the argument '").argument(given).text("' requires ").parts(required).error();
}

UsageError missing_subcommand(std::string_view command_path, std::span<const std::string> subcommands) {
  return Builder()
      .text("'")
      .literal(command_path)
      .text(fmt::format("' requires a subcommand but one was not provided\n  [subcommands: {}]",
                        fmt::join(subcommands, ", ")))
      .error();
}

UsageError usage_error(std::string_view text) {
  return Builder().text(text).error();
}

}  // namespace vantrel::cli
