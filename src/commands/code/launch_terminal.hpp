#pragma once
// The terminal of a `code` or `sidecar` launch: the user's own, with the questions the run may ask.
//
//   LaunchTerminal terminal(context.terminal, {.assume_defaults = flags.yes});
//   terminal.confirm("Install vantrel-lsp?", true);   // with --yes: "… [Y/n] y", true, no wait
//
// With `assume_defaults` (--yes) a yes/no question takes its default at once and shows it; a
// choice among several and a text question without a default are not asked (none, the choice
// that commits to nothing). With `no_questions` (a run whose standard output goes nowhere)
// standard input counts as no terminal and nothing is asked at all. Everything else goes to the
// user's terminal unchanged.

#include "output/terminal.hpp"

namespace vantrel::commands::code {

class LaunchTerminal final : public output::Terminal {
 public:
  struct Rules {
    bool assume_defaults = false;
    bool no_questions = false;
  };

  LaunchTerminal(output::Terminal& inner, Rules rules) : inner_(inner), rules_(rules) {}

  std::error_code out(std::string_view text) override { return inner_.out(text); }
  std::error_code err(std::string_view text) override { return inner_.err(text); }
  bool stdin_is_terminal() const override { return !rules_.no_questions && inner_.stdin_is_terminal(); }
  bool stdout_is_terminal() const override { return inner_.stdout_is_terminal(); }
  output::OutputMode mode() const override { return inner_.mode(); }
  std::optional<bool> confirm(std::string_view question, bool default_yes = true) override;
  std::optional<std::size_t> choose(std::string_view question, const std::vector<std::string>& items) override;
  std::optional<std::vector<std::size_t>> choose_many(std::string_view question,
                                                      const std::vector<std::string>& items) override;
  std::optional<std::string> ask_text(std::string_view question,
                                      std::optional<std::string_view> default_value = std::nullopt) override;
  bool open_browser(std::string_view address) override { return inner_.open_browser(address); }

 private:
  output::Terminal& inner_;
  Rules rules_;
};

}  // namespace vantrel::commands::code
