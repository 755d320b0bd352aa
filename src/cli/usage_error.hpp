#pragma once

// Command-line errors in the program's own words, never CLI11's:
//
//   error: invalid value 'ten' for '--limit <LIMIT>': not a whole number
//   error: a value is required for '--org <ORG>' but none was supplied
//   error: unrecognized subcommand 'orgg'
//
//     tip: did you mean 'org'?
//
// An argument is named as help writes it ("--event <EVENT>", "<NAME>"), and the word the user
// typed is quoted as typed. The parts a reader looks for carry an emphasis that styled output
// colours: the offending word yellow, flag and command names green, value names bright black, a
// suggestion green. The argument helpers (arguments.hpp) throw these from inside the parse; the
// parse entry makes them from what CLI11 reports.

#include <CLI/CLI.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::cli {

enum class Emphasis { None, Offending, Literal, Placeholder, Suggestion };

struct MessagePart {
  std::string text;
  Emphasis emphasis = Emphasis::None;
};
using Message = std::vector<MessagePart>;

// How messages name an argument: "--org <ORG>", "--verbose", "--resume [<RESUME>]", "<NAME>".
Message argument_display(const CLI::Option& option);

class UsageError : public CLI::ParseError {
 public:
  explicit UsageError(Message message);
  const Message& message() const { return message_; }
  // The message after "error: ", with the help colours as escapes when `styled`.
  std::string render(bool styled) const;

 private:
  Message message_;
};

// "a value is required for '--org <ORG>' but none was supplied"
UsageError missing_value(const CLI::Option& option);
// "invalid value 'ten' for '--limit <LIMIT>': not a whole number"
UsageError invalid_value(const CLI::Option& option, std::string_view word, std::string_view reason);
// "invalid value 'Skill' for '--type <TYPE>'" and, on the next line, "  [possible values: agent, …]"
UsageError invalid_choice(const CLI::Option& option, std::string_view word, std::span<const std::string> words);
// "unexpected value 'yes' for '--chrome' found; no more were expected"
UsageError unexpected_value(std::string_view flag, std::string_view value);
// "the argument '--verbose' cannot be used multiple times"
UsageError repeated(const CLI::Option& option);
// "unexpected argument 'y' found"
UsageError unexpected_argument(std::string_view word);
// "unrecognized subcommand 'orgg'", with "tip: did you mean 'org'?" when there is a near name.
UsageError unrecognized_subcommand(std::string_view word, const std::optional<std::string>& suggestion);
// "the following required arguments were not provided:" and one indented line per argument.
UsageError missing_arguments(const std::vector<const CLI::Option*>& options);
// "the argument '--list' cannot be used with '--revoke <SHARE_ID>'"
UsageError conflict(const CLI::Option& given, const CLI::Option& other);
// "the argument '--timeout <TIMEOUT>' requires '--prompt <PROMPT>'"; `required` is how the
// requirement is named ("'--stop' or '--status'" for a choice of two).
UsageError requirement(const CLI::Option& given, const Message& required);
// "'vantrel auth' requires a subcommand but one was not provided" and "  [subcommands: …]".
UsageError missing_subcommand(std::string_view command_path, std::span<const std::string> subcommands);
// Any other message, as given.
UsageError usage_error(std::string_view text);

}  // namespace vantrel::cli
