/*
 * Sends text to the terminal with failures thrown, and cleans outside text piece by piece with one
 * shared routine.
 */
#include "commands/command_output.hpp"

#include "errors/app_error.hpp"
#include "output/terminal_text.hpp"

namespace vantrel::commands {

void print(output::Terminal& terminal, std::string_view text) {
  if (const std::error_code failure = terminal.out(text)) throw AppError::io(failure);
}

std::string shown(std::string_view text) {
  return output::without_control_characters(text);
}

std::string shown_keeping_tabs(std::string_view text) {
  std::string result;
  // Splits at tabs, cleans each piece and puts the tab back: "a\tb" gives "a", a tab, "b". With no
  // tab left, `tab` is npos and substr takes the rest.
  for (;;) {
    const std::size_t tab = text.find('\t');
    result += output::without_control_characters(text.substr(0, tab));
    if (tab == std::string_view::npos) return result;
    result += '\t';
    text.remove_prefix(tab + 1);
  }
}

std::string joined_texts(const std::vector<std::string>& texts) {
  std::string joined;
  for (const std::string& text : texts) joined += (joined.empty() ? "" : ", ") + shown(text);
  return joined;
}

}  // namespace vantrel::commands
