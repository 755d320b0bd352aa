/*
 * Carries the fact that a value was attached to its option through CLI11, inside the word itself.
 * mark_attached_values has to run before parsing; read_value_word then decodes what an option
 * received, while as_typed undoes the marking in other words. After the mark comes "=" for a long
 * name, or the letter and "=" for a short one.
 */
#include "cli/attached_values.hpp"

namespace vantrel::cli {
namespace {

constexpr char kMark = '\0';

bool long_with_value(std::string_view word) {
  return word.starts_with("--") && word.find('=') != std::string_view::npos && word.find('=') > 2;
}

bool short_with_value(std::string_view word) {
  // Refusing "=" as the letter keeps the two marked forms distinct.
  return word.size() >= 3 && word[0] == '-' && word[1] != '-' && word[1] != '=' && word[2] == '=';
}

}  // namespace

std::vector<std::string> mark_attached_values(std::vector<std::string> words) {
  for (std::string& word : words) {
    if (word == "--") break;
    if (long_with_value(word)) {
      word.insert(word.find('=') + 1, std::string{kMark, '='});
    } else if (short_with_value(word)) {
      word = std::string{'-', word[1], kMark, word[1]} + word.substr(2);
    }
  }
  return words;
}

ValueWord read_value_word(std::string_view word) {
  if (word.size() >= 2 && word[0] == kMark && word[1] == '=') return {std::string(word.substr(2)), true, {}};
  if (word.size() >= 3 && word[0] == kMark && word[2] == '=') return {std::string(word.substr(3)), true, word[1]};
  return {std::string(word), false, {}};
}

std::string as_typed(std::string_view word) {
  const std::size_t mark = word.find(kMark);
  if (mark == std::string_view::npos) return std::string(word);
  std::string typed(word);
  // Tested first, because the mark + 2 branch also matches this word and would erase the letter,
  // leaving "-=x".
  if (mark == 1 && word[0] == '-' && word.size() >= 4 && word[3] == '=') {
    typed.erase(1, 1);  // "-" mark "d=x": what is left of "-d=x" once CLI11 took the switch -d
  } else if (mark + 1 < word.size() && word[mark + 1] == '=') {
    typed.erase(mark, 2);
  } else if (mark + 2 < word.size() && word[mark + 2] == '=') {
    typed.erase(mark, 2);
  } else {
    typed.erase(mark, 1);
  }
  return typed;
}

}  // namespace vantrel::cli
