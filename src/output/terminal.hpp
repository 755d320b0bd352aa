#pragma once

// The terminal as a command meets it: standard output, error and input, whether they are
// terminals, how painted text looks there, the questions (yes/no, one of several, a line of text)
// and the browser.
//
//   output::Terminal& terminal = context.terminal;
//   terminal.out(terminal.paint("✓", Style{.color = Color::Green}) + " Logged out\n");
//   if (terminal.confirm("Sign in?").value_or(false)) …
//
// Commands take it from their context rather than writing to the process's streams, so that a
// test hands in a RecordingTerminal and reads back what was shown, asked and opened.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "output/color.hpp"
#include "output/printers.hpp"

namespace vantrel::output {

class Terminal {
 public:
  virtual ~Terminal() = default;

  // The text on standard output (or error) in one locked write, flushed; the system's error when
  // it could not be written whole.
  virtual std::error_code out(std::string_view text) = 0;
  virtual std::error_code err(std::string_view text) = 0;

  virtual bool stdin_is_terminal() const = 0;
  virtual bool stdout_is_terminal() const = 0;

  // The look of lines on standard output: symbols or markers, ASCII drawing, colour escapes.
  virtual OutputMode mode() const = 0;

  // A yes/no question on standard output, answered on standard input ("Sign in? [Y/n] ", the
  // rules of yes_no_prompt.hpp). None when it cannot be asked or answered: standard input is not
  // a terminal, or it ends before an answer.
  virtual std::optional<bool> confirm(std::string_view question, bool default_yes = true) = 0;

  // A single-choice question (choice_prompt.hpp): the index of the item chosen; none when it
  // cannot be asked or answered, or there are no items.
  virtual std::optional<std::size_t> choose(std::string_view question, const std::vector<std::string>& items) = 0;

  // A multiple choice with every item chosen at the start, left only by confirming
  // (choice_prompt.hpp, drawn on standard error): the positions chosen, ascending, possibly none;
  // none when it cannot be asked or answered, or there are no items.
  virtual std::optional<std::vector<std::size_t>> choose_many(std::string_view question,
                                                              const std::vector<std::string>& items) {
    (void)question;
    (void)items;
    return std::nullopt;
  }

  // A question answered by a line of text (choice_prompt.hpp): the trimmed answer, the default for
  // an empty one; none when it cannot be asked or answered.
  virtual std::optional<std::string> ask_text(std::string_view question,
                                              std::optional<std::string_view> default_value = std::nullopt) = 0;

  // Opens the address in the user's browser; whether that worked.
  virtual bool open_browser(std::string_view address) = 0;

  // The text in the style, with escapes only when the mode has them.
  std::string paint(std::string_view text, Style style) const { return output::paint(text, style, mode().escapes); }
};

// Opens an address in the browser; whether that worked. The opener lives above this layer (it
// runs a program), so the process entry hands it in.
using BrowserOpener = std::function<bool(std::string_view address)>;

// This process's standard streams. The look follows the output switches and the environment at
// the time it is asked, so a terminal made before the global flags are applied still obeys them.
std::unique_ptr<Terminal> standard_terminal(BrowserOpener open_browser);

// A terminal for tests: keeps what is written, answers questions from a script and records the
// addresses it is asked to open.
class RecordingTerminal final : public Terminal {
 public:
  std::error_code out(std::string_view text) override;
  std::error_code err(std::string_view text) override;
  bool stdin_is_terminal() const override { return stdin_terminal; }
  bool stdout_is_terminal() const override { return stdout_terminal; }
  OutputMode mode() const override { return look; }
  // Records the question and gives the next scripted answer; none once the script has run out.
  std::optional<bool> confirm(std::string_view question, bool default_yes = true) override;
  // Record the question (and the items in `choice_items`) and give the next scripted answer of
  // `choices` or `texts`; none once that script has run out.
  std::optional<std::size_t> choose(std::string_view question, const std::vector<std::string>& items) override;
  std::optional<std::string> ask_text(std::string_view question,
                                      std::optional<std::string_view> default_value = std::nullopt) override;
  // Records the question (and the items in `choice_items`) and gives the next answer of
  // `multi_choices`; none once that script has run out or an answer names a position out of range.
  std::optional<std::vector<std::size_t>> choose_many(std::string_view question,
                                                      const std::vector<std::string>& items) override;
  // Records the address and answers `browser_opens`.
  bool open_browser(std::string_view address) override;

  bool stdin_terminal = false;
  bool stdout_terminal = false;
  OutputMode look{};
  std::vector<std::optional<bool>> answers;  // given in order
  std::vector<std::optional<std::size_t>> choices;
  std::vector<std::optional<std::string>> texts;
  std::vector<std::optional<std::vector<std::size_t>>> multi_choices;
  bool browser_opens = true;
  // When set, every write fails with this error and keeps nothing.
  std::error_code write_failure;

  std::string written;                 // standard output
  std::string errors;                  // standard error
  std::vector<std::string> questions;  // every question asked, of any kind, in order
  std::vector<std::vector<std::string>> choice_items;
  std::vector<std::string> opened;
};

}  // namespace vantrel::output
