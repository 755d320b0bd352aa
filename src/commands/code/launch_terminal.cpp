/*
 * Applies the two rules before a question reaches the wrapped terminal. no_questions is tested
 * first and gives none, assume_defaults then settles the question without waiting, and otherwise
 * the call is forwarded unchanged. With both rules set, a yes/no question therefore gives none and
 * not its default.
 */
#include "commands/code/launch_terminal.hpp"

#include <fmt/format.h>

namespace vantrel::commands::code {

std::optional<bool> LaunchTerminal::confirm(std::string_view question, bool default_yes) {
  if (rules_.no_questions) return std::nullopt;
  if (!rules_.assume_defaults) return inner_.confirm(question, default_yes);
  (void)inner_.out(fmt::format("{} {} {}\n", question, default_yes ? "[Y/n]" : "[y/N]", default_yes ? "y" : "n"));
  // The echo's write error is dropped, so the default holds even when it could not be shown.
  return default_yes;
}

std::optional<std::size_t> LaunchTerminal::choose(std::string_view question, const std::vector<std::string>& items) {
  if (rules_.no_questions || rules_.assume_defaults) return std::nullopt;
  return inner_.choose(question, items);
}

std::optional<std::vector<std::size_t>> LaunchTerminal::choose_many(std::string_view question,
                                                                    const std::vector<std::string>& items) {
  if (rules_.no_questions || rules_.assume_defaults) return std::nullopt;
  return inner_.choose_many(question, items);
}

std::optional<std::string> LaunchTerminal::ask_text(std::string_view question,
                                                    std::optional<std::string_view> default_value) {
  if (rules_.no_questions) return std::nullopt;
  // An empty default is still a default and comes back as empty text; only an absent one gives
  // none.
  if (rules_.assume_defaults) return default_value ? std::optional<std::string>(*default_value) : std::nullopt;
  return inner_.ask_text(question, default_value);
}

}  // namespace vantrel::commands::code
