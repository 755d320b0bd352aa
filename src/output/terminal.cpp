/*
 * Provides two terminals behind one interface: one passes output, questions and browser requests
 * on to the process's streams, the prompt functions and the given opener; the other records them
 * in memory and answers from scripts. Commands see only the interface, so either can be handed to
 * them. The scripted answers are used up from the front, one per question, with a separate list
 * for each kind of question.
 */
#include "output/terminal.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "output/choice_prompt.hpp"
#include "output/stdout_writer.hpp"
#include "output/yes_no_prompt.hpp"

namespace vantrel::output {
namespace {

class StandardTerminal final : public Terminal {
 public:
  // Whether input and output are terminals is found out once, here; a stream redirected later is
  // not noticed.
  explicit StandardTerminal(BrowserOpener opener)
      : opener_(std::move(opener)),
        stdin_terminal_(::isatty(STDIN_FILENO) == 1),
        stdout_terminal_(output::stdout_is_terminal()) {}

  std::error_code out(std::string_view text) override { return write_stream(stdout, text); }
  std::error_code err(std::string_view text) override { return write_stream(stderr, text); }
  bool stdin_is_terminal() const override { return stdin_terminal_; }
  bool stdout_is_terminal() const override { return stdout_terminal_; }
  // Built on each call and not stored, so switches set after construction still count.
  OutputMode mode() const override { return OutputMode::current(); }
  std::optional<bool> confirm(std::string_view question, bool default_yes) override {
    return ask_yes_no(question, default_yes);
  }
  std::optional<std::size_t> choose(std::string_view question, const std::vector<std::string>& items) override {
    return ask_choice(question, items);
  }
  std::optional<std::string> ask_text(std::string_view question,
                                      std::optional<std::string_view> default_value) override {
    // The qualified name is needed: a plain ask_text would find this member and call itself
    // without end.
    return output::ask_text(question, default_value);
  }
  std::optional<std::vector<std::size_t>> choose_many(std::string_view question,
                                                      const std::vector<std::string>& items) override {
    return ask_choices(question, items);
  }
  // An empty std::function throws when called, so it is tested first and counts as a browser that
  // did not open.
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
  // An unset write_failure is false and is also the success value returned, so one field decides
  // both storing and result.
  if (!write_failure) written += text;
  return write_failure;
}

std::error_code RecordingTerminal::err(std::string_view text) {
  if (!write_failure) errors += text;
  return write_failure;
}

// The default answer is ignored: a test scripts each reply, and an empty script gives none rather
// than the default.
std::optional<bool> RecordingTerminal::confirm(std::string_view question, bool) {
  questions.emplace_back(question);
  if (answers.empty()) return std::nullopt;
  const std::optional<bool> answer = answers.front();
  answers.erase(answers.begin());
  return answer;
}

namespace {

// None can mean that the script has run out or that the scripted entry is itself empty, which lets
// a test play an unanswered question in mid-script. The answer is moved out before the erase
// destroys its element.
template <typename Answer>
std::optional<Answer> next_answer(std::vector<std::optional<Answer>>& script) {
  if (script.empty()) return std::nullopt;
  std::optional<Answer> answer = std::move(script.front());
  script.erase(script.begin());
  return answer;
}

}  // namespace

std::optional<std::size_t> RecordingTerminal::choose(std::string_view question, const std::vector<std::string>& items) {
  questions.emplace_back(question);
  choice_items.push_back(items);
  std::optional<std::size_t> answer = next_answer(choices);
  // An index past the items becomes none, as 2 does with two items. The answer has been taken from
  // the script by then, so the next question gets the following one.
  if (answer && *answer >= items.size()) return std::nullopt;
  return answer;
}

std::optional<std::vector<std::size_t>> RecordingTerminal::choose_many(std::string_view question,
                                                                       const std::vector<std::string>& items) {
  questions.emplace_back(question);
  choice_items.push_back(items);
  std::optional<std::vector<std::size_t>> answer = next_answer(multi_choices);
  // One position out of range rejects the whole answer; an empty selection passes and stays
  // distinct from none.
  if (answer && std::any_of(answer->begin(), answer->end(), [&](std::size_t i) { return i >= items.size(); })) {
    return std::nullopt;
  }
  return answer;
}

// The default is not applied, so a test that wants it must script that text.
std::optional<std::string> RecordingTerminal::ask_text(std::string_view question, std::optional<std::string_view>) {
  questions.emplace_back(question);
  return next_answer(texts);
}

// The address is recorded even when `browser_opens` is false, so a test can check a failed attempt
// too.
bool RecordingTerminal::open_browser(std::string_view address) {
  opened.emplace_back(address);
  return browser_opens;
}

}  // namespace vantrel::output
