#pragma once

// Line-based single-choice and text questions, beside the yes/no question (yes_no_prompt.hpp):
//
//   std::optional<std::size_t> chosen = output::ask_choice("Organization", {"Acme (acme)", "Beta (beta)"});
//   // Organization
//   //   1) Acme (acme)
//   //   2) Beta (beta)
//   // Choice [1-2]:
//   std::optional<std::string> name = output::ask_text("Workspace name", "web");   // "Workspace name [web]: "
//
//   std::optional<std::vector<std::size_t>> picked = output::ask_choices("Select agents", {"a", "b"});
//   // Select agents
//   //   1) [x] a
//   //   2) [x] b
//   // Toggle by number, Enter to confirm:
//
// A choice is answered by an item's number; anything else asks again. A multiple choice starts
// with every item chosen; a line of item numbers (separated by blanks or commas) toggles those
// items and shows the list again, an empty line confirms, anything else asks again: the only way
// out is confirming (or the input ending). A text question takes the
// trimmed line, or the default for an empty one (without a default it asks again). Item labels
// and defaults are shown without control characters. None when the question cannot be asked or
// answered: standard input is not a terminal, there is nothing to choose from, or the input ends
// or fails before an answer.

#include <cstddef>
#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::output {

using PromptWriter = std::function<void(std::string_view)>;

// The question on standard output, the answer from standard input (which must be a terminal).
std::optional<std::size_t> ask_choice(std::string_view question, const std::vector<std::string>& items);
std::optional<std::string> ask_text(std::string_view question, std::optional<std::string_view> default_value);
// The multiple choice on standard error (standard output stays for the command's lines): the
// positions chosen, in ascending order, possibly none.
std::optional<std::vector<std::size_t>> ask_choices(std::string_view question, const std::vector<std::string>& items);

// The same over given streams, for tests.
std::optional<std::size_t> ask_choice(std::string_view question, const std::vector<std::string>& items,
                                      std::istream& input, const PromptWriter& write, bool escapes);
std::optional<std::string> ask_text(std::string_view question, std::optional<std::string_view> default_value,
                                    std::istream& input, const PromptWriter& write, bool escapes);
std::optional<std::vector<std::size_t>> ask_choices(std::string_view question, const std::vector<std::string>& items,
                                                    std::istream& input, const PromptWriter& write, bool escapes);

}  // namespace vantrel::output
