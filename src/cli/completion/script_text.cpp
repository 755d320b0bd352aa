/*
 * Text is rewritten character by character, so each quoting function returns one complete shell
 * word, and empty input gives ''.
 */
#include "cli/completion/script_text.hpp"

namespace vantrel::cli::completion {

std::string join(const std::vector<std::string>& words, std::string_view separator) {
  std::string joined;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) joined += separator;
    joined += words[i];
  }
  return joined;
}

std::string posix_quoted(std::string_view text) {
  std::string quoted = "'";
  // A single quote cannot be escaped inside a POSIX quoted word, so it closes the word, adds \'
  // and reopens it: it's becomes 'it'\''s'.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string fish_quoted(std::string_view text) {
  return "'" + escaped(text, "\\'") + "'";
}

std::string doubled_quote_quoted(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  return quoted + "'";
}

// `special` is a set of characters, not a sequence.
std::string escaped(std::string_view text, std::string_view special) {
  std::string result;
  for (char c : text) {
    if (special.find(c) != std::string_view::npos) result += '\\';
    result += c;
  }
  return result;
}

}  // namespace vantrel::cli::completion
