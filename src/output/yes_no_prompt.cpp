#include "output/yes_no_prompt.hpp"

#include <unistd.h>

#include <iostream>
#include <string>

#include "output/color.hpp"
#include "output/stdout_writer.hpp"
#include "text/case.hpp"
#include "text/white_space.hpp"

namespace vantrel::output {
namespace {

std::string normalised(std::string_view line) {
  return text::to_ascii_lower(text::trim_ascii_white_space(line));
}

}  // namespace

std::optional<bool> ask_yes_no(std::string_view question, bool default_yes, std::istream& input,
                               const std::function<void(std::string_view)>& write, bool escapes) {
  const std::string hint = paint(default_yes ? "[Y/n]" : "[y/N]", Style{.color = Color::BrightBlack}, escapes);
  const std::string prompt = std::string(question) + " " + hint + " ";
  for (;;) {
    write(prompt);
    std::string line;
    if (!std::getline(input, line)) {
      write("\n");
      return std::nullopt;
    }
    const std::string answer = normalised(std::move(line));
    if (answer.empty()) return default_yes;
    if (answer == "y" || answer == "yes") return true;
    if (answer == "n" || answer == "no") return false;
  }
}

std::optional<bool> ask_yes_no(std::string_view question, bool default_yes) {
  if (::isatty(STDIN_FILENO) != 1) return std::nullopt;
  return ask_yes_no(question, default_yes, std::cin, write_stdout, color_escapes_enabled());
}

}  // namespace vantrel::output
