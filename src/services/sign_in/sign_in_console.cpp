/*
 * Binds the sign-in's terminal to the real process: the colour and terminal answers are taken
 * once, when standard() runs, while writing, asking and opening the browser happen later, through
 * the stored functions.
 */
#include "services/sign_in/sign_in_console.hpp"

#include <unistd.h>

#include "output/stdout_writer.hpp"
#include "output/yes_no_prompt.hpp"
#include "services/sign_in/browser_opener.hpp"

namespace vantrel::services {

SignInConsole SignInConsole::standard() {
  return SignInConsole{
      .write = output::write_stdout,
      .escapes = output::color_escapes_enabled(),
      .stdin_is_terminal = ::isatty(STDIN_FILENO) == 1,
      .stdout_is_terminal = output::stdout_is_terminal(),
      .confirm = [](std::string_view question) { return output::ask_yes_no(question, true); },
      .open_browser = [](std::string_view address) { return open_in_browser(address); },
  };
}

}  // namespace vantrel::services
