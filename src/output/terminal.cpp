#include "output/terminal.hpp"

#include <unistd.h>

#include <cstdio>
#include <utility>

#include "output/stdout_writer.hpp"
#include "output/yes_no_prompt.hpp"

namespace vantrel::output {
namespace {

class StandardTerminal final : public Terminal {
 public:
  explicit StandardTerminal(BrowserOpener opener)
      : opener_(std::move(opener)),
        stdin_terminal_(::isatty(STDIN_FILENO) == 1),
        stdout_terminal_(output::stdout_is_terminal()) {}

  std::error_code out(std::string_view text) override { return write_stream(stdout, text); }
  std::error_code err(std::string_view text) override { return write_stream(stderr, text); }
  bool stdin_is_terminal() const override { return stdin_terminal_; }
  bool stdout_is_terminal() const override { return stdout_terminal_; }
  OutputMode mode() const override { return OutputMode::current(); }
  std::optional<bool> confirm(std::string_view question, bool default_yes) override {
    return ask_yes_no(question, default_yes);
  }
  bool open_browser(std::string_view address) override { return opener_ && opener_(address); }

 private:
  BrowserOpener opener_;
  bool stdin_terminal_;
  bool stdout_terminal_;
};

}  // namespace

std::unique_ptr<Terminal> standard_terminal(BrowserOpener open_browser) {
  return std::make_unique<StandardTerminal>(std::move(open_browser));
}

std::error_code RecordingTerminal::out(std::string_view text) {
  if (!write_failure) written += text;
  return write_failure;
}

std::error_code RecordingTerminal::err(std::string_view text) {
  if (!write_failure) errors += text;
  return write_failure;
}

std::optional<bool> RecordingTerminal::confirm(std::string_view question, bool) {
  questions.emplace_back(question);
  if (answers.empty()) return std::nullopt;
  const std::optional<bool> answer = answers.front();
  answers.erase(answers.begin());
  return answer;
}

bool RecordingTerminal::open_browser(std::string_view address) {
  opened.emplace_back(address);
  return browser_opens;
}

}  // namespace vantrel::output
