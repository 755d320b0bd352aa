#pragma once

// Small text helpers shared by the completion-script writers.

#include <string>
#include <string_view>
#include <vector>

namespace vantrel::cli::completion {

std::string join(const std::vector<std::string>& words, std::string_view separator);

// Quoting a text as one single-quoted word of each shell.
std::string posix_quoted(std::string_view text);          // bash, zsh: ' becomes '\''
std::string fish_quoted(std::string_view text);           // \ and ' are backslash-escaped
std::string doubled_quote_quoted(std::string_view text);  // elvish, PowerShell: ' becomes ''

// Backslash before each character of `special`.
std::string escaped(std::string_view text, std::string_view special);

}  // namespace vantrel::cli::completion
