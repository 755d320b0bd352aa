#pragma once

// A line-based yes/no question:
//
//   std::optional<bool> answer = output::ask_yes_no("Sign in?", /*default_yes=*/true);
//   // shows "Sign in? [Y/n] "; Enter takes the default
//
// "y", "yes", "n" and "no" answer it, in any case and with surrounding blanks; an empty line takes
// the default; anything else asks again. None when the question cannot be asked or answered:
// standard input is not a terminal, or it ends or fails before an answer.

#include <functional>
#include <istream>
#include <optional>
#include <string_view>

namespace vantrel::output {

// The question on standard output, the answer from standard input (which must be a terminal).
std::optional<bool> ask_yes_no(std::string_view question, bool default_yes);

// The same over given streams, for tests.
std::optional<bool> ask_yes_no(std::string_view question, bool default_yes, std::istream& input,
                               const std::function<void(std::string_view)>& write, bool escapes);

}  // namespace vantrel::output
