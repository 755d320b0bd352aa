/*
 * Asks numbered and free-text questions one line at a time. The overloads that take streams hold
 * the logic; the short ones check that a terminal is there and then pass in the process's own
 * input and writer. The loops read through answer_to, whose empty result ends the question, while
 * a line that cannot be used leads to another prompt. Numbers shown to the user start at 1 and the
 * returned positions at 0, with item_number doing the conversion.
 */
#include "output/choice_prompt.hpp"

#include <unistd.h>

#include <charconv>
#include <iostream>

#include "output/color.hpp"
#include "output/stdout_writer.hpp"
#include "output/terminal_text.hpp"
#include "text/white_space.hpp"

namespace vantrel::output {
namespace {

const Style kHint{.color = Color::BrightBlack};

// The number typed, when the whole trimmed line is one in 1..count.
std::optional<std::size_t> item_number(std::string_view line, std::size_t count) {
  // Users count from 1 and callers from 0: with three items "2" gives position 1, while "0" and
  // "4" give none.
  const std::string_view typed = text::trim_ascii_white_space(line);
  std::size_t number = 0;
  // from_chars accepts neither a leading plus sign nor white space and reports overflow as an
  // error. It stops quietly at the first other character, so the end pointer must be compared as
  // well: "2x" parses as 2 but is refused.
  const auto [end, error] = std::from_chars(typed.data(), typed.data() + typed.size(), number);
  if (typed.empty() || error != std::errc{} || end != typed.data() + typed.size()) return std::nullopt;
  if (number < 1 || number > count) return std::nullopt;
  return number - 1;
}

// Shows `ask` and reads one line; none (after a line end) when the input ends or fails.
std::optional<std::string> answer_to(std::string_view ask, std::istream& input, const PromptWriter& write) {
  write(ask);
  std::string line;
  // A last line without a line end still counts as an answer; the next read then fails. The
  // newline written on failure closes the prompt's row, which no Enter key has ended.
  if (!std::getline(input, line)) {
    write("\n");
    return std::nullopt;
  }
  return line;
}

// The item positions of a line of numbers separated by blanks or commas; none when any word is
// not a number in 1..count.
std::optional<std::vector<std::size_t>> item_numbers(std::string_view line, std::size_t count) {
  std::vector<std::size_t> positions;
  std::string word;
  // Ends the current word. An empty word is accepted, so separators may follow one another: in "1,
  // 3" the comma stores position 0, the blank finds nothing to store, and the 3 is stored as
  // position 2.
  auto take = [&]() -> bool {
    if (word.empty()) return true;
    const std::optional<std::size_t> position = item_number(word, count);
    word.clear();
    if (!position) return false;
    positions.push_back(*position);
    return true;
  };
  for (const char c : line) {
    if (c == ' ' || c == '\t' || c == ',' || c == '\r') {
      if (!take()) return std::nullopt;
    } else {
      word += c;
    }
  }
  // The last word has no separator after it, so it is taken here.
  if (!take()) return std::nullopt;
  return positions;
}

}  // namespace

std::optional<std::vector<std::size_t>> ask_choices(std::string_view question, const std::vector<std::string>& items,
                                                    std::istream& input, const PromptWriter& write, bool escapes) {
  if (items.empty()) return std::nullopt;
  std::vector<bool> chosen(items.size(), true);
  const std::string ask = "Toggle by number, " + paint("Enter", kHint, escapes) + " to confirm: ";
  // Each round of the outer loop prints the list with its current marks; the inner loop repeats
  // just the prompt until a line can be used.
  for (;;) {
    std::string menu = without_control_characters(question) + "\n";
    for (std::size_t i = 0; i < items.size(); ++i) {
      menu += "  " + paint(std::to_string(i + 1) + ")", kHint, escapes) + (chosen[i] ? " [x] " : " [ ] ") +
              without_control_characters(items[i]) + "\n";
    }
    write(menu);
    std::optional<std::vector<std::size_t>> toggled;
    for (;;) {
      const std::optional<std::string> line = answer_to(ask, input, write);
      if (!line) return std::nullopt;
      // Has to be tested before item_numbers, which turns a blank line into a valid empty list;
      // the menu would then come back and could not be confirmed. A line holding just a comma does
      // take that path and shows the list again unchanged.
      if (text::trim_ascii_white_space(*line).empty()) {
        std::vector<std::size_t> positions;
        for (std::size_t i = 0; i < items.size(); ++i) {
          if (chosen[i]) positions.push_back(i);
        }
        return positions;
      }
      // One bad word refuses the whole line, so "1 9" with three items toggles nothing.
      toggled = item_numbers(*line, items.size());
      if (toggled) break;
    }
    // Repeated numbers each count: "2 2" switches the second item twice and leaves it as it was.
    for (const std::size_t position : *toggled) chosen[position] = !chosen[position];
  }
}

std::optional<std::size_t> ask_choice(std::string_view question, const std::vector<std::string>& items,
                                      std::istream& input, const PromptWriter& write, bool escapes) {
  if (items.empty()) return std::nullopt;
  std::string menu = without_control_characters(question) + "\n";
  for (std::size_t i = 0; i < items.size(); ++i) {
    menu +=
        "  " + paint(std::to_string(i + 1) + ")", kHint, escapes) + " " + without_control_characters(items[i]) + "\n";
  }
  // The list is written once; after an unusable answer only the short prompt is repeated.
  write(menu);
  const std::string ask = "Choice " + paint("[1-" + std::to_string(items.size()) + "]", kHint, escapes) + " ";
  for (;;) {
    const std::optional<std::string> line = answer_to(ask, input, write);
    if (!line) return std::nullopt;
    if (auto chosen = item_number(*line, items.size())) return chosen;
  }
}

std::optional<std::string> ask_text(std::string_view question, std::optional<std::string_view> default_value,
                                    std::istream& input, const PromptWriter& write, bool escapes) {
  std::string ask = without_control_characters(question);
  // An empty default is treated like no default: it is not shown, and an empty line asks again.
  if (default_value && !default_value->empty()) {
    ask += " " + paint("[" + without_control_characters(*default_value) + "]", kHint, escapes);
  }
  ask += ": ";
  for (;;) {
    const std::optional<std::string> line = answer_to(ask, input, write);
    if (!line) return std::nullopt;
    const std::string_view typed = text::trim_ascii_white_space(*line);
    if (!typed.empty()) return std::string(typed);
    // Returns the default as the caller gave it, not the form without control characters shown in
    // the prompt.
    if (default_value && !default_value->empty()) return std::string(*default_value);
  }
}

std::optional<std::size_t> ask_choice(std::string_view question, const std::vector<std::string>& items) {
  if (::isatty(STDIN_FILENO) != 1) return std::nullopt;
  return ask_choice(question, items, std::cin, write_stdout, color_escapes_enabled());
}

std::optional<std::vector<std::size_t>> ask_choices(std::string_view question, const std::vector<std::string>& items) {
  // The menu goes to standard error, so that must be a terminal too, or the user would be asked
  // something they cannot see.
  if (::isatty(STDIN_FILENO) != 1 || ::isatty(STDERR_FILENO) != 1) return std::nullopt;
  const PromptWriter write_stderr = [](std::string_view text) { (void)write_stream(stderr, text); };
  return ask_choices(question, items, std::cin, write_stderr, color_escapes_enabled());
}

std::optional<std::string> ask_text(std::string_view question, std::optional<std::string_view> default_value) {
  if (::isatty(STDIN_FILENO) != 1) return std::nullopt;
  return ask_text(question, default_value, std::cin, write_stdout, color_escapes_enabled());
}

}  // namespace vantrel::output
