/*
 * Runs the step that offers the LSP plug-in at launch, with its outside contacts replaced by
 * recording callbacks. The step first gives up silently when nobody can answer, then reads the
 * plug-in status. With the own plug-in enabled it offers to disable conflicting ones; without it,
 * it offers an install and remembers the question in a marker file. Text collects in a buffer and
 * reaches the screen when flushed, so the tests can tell shown lines from waiting ones and check
 * that a question comes after its explanation.
 */
#include "commands/code_lsp/lsp_offer.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "errors/app_error.hpp"
#include "support/files.hpp"
#include "support/temp_env.hpp"

namespace vantrel::commands::code_lsp {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRust = "rust-analyzer-lsp@claude-plugins-official";
constexpr const char* kRuby = "ruby-lsp@claude-plugins-official";

// The step with a recording terminal (both ends terminals), a scripted status, install and agent,
// and a flush that keeps what reached the screen, flush by flush.
struct Rig {
  testing::TempDir cache{"vantrel-cache"};
  output::RecordingTerminal terminal;
  output::OutputBuffer buffer{.level = 1};
  // Left at its default, this lists no conflicts and the own plug-in as not enabled, so a fresh
  // `Rig` with terminals leads to the install question.
  LspPluginStatus plugin_status;
  int status_reads = 0;
  std::optional<AppError> install_failure;
  int installs = 0;
  int disable_exit = 0;
  std::vector<std::vector<std::string>> agent_calls;
  std::vector<std::string> flushes;
  std::error_code flush_failure;

  Rig() {
    terminal.stdin_terminal = true;
    terminal.stdout_terminal = true;
  }

  // The callbacks keep `this`, so the `Rig` must outlive the returned value and must not be moved
  // while it is in use.
  LspOfferSeams seams() {
    return {.terminal = &terminal,
            .cache_dir = cache.path(),
            .flush =
                [this](output::OutputBuffer& out) {
                  // A failing flush records nothing and leaves the lines in the buffer. On success
                  // the text is kept before the lines are cleared, so a line belongs to one flush
                  // and `screen()` does not repeat it.
                  if (flush_failure) return flush_failure;
                  flushes.push_back(out.text());
                  out.lines.clear();
                  return std::error_code{};
                },
            .status =
                [this] {
                  ++status_reads;
                  return plugin_status;
                },
            .install =
                [this] {
                  // Counted before the throw, so a failed attempt counts as well.
                  ++installs;
                  if (install_failure) throw *install_failure;
                },
            .agent =
                [this](const std::vector<std::string>& args) {
                  agent_calls.push_back(args);
                  runtime::ProcessResult result;
                  result.exit_code = disable_exit;
                  return result;
                }};
  }

  void offer(bool quiet = false, std::optional<std::string> headless = std::nullopt) {
    offer_lsp_plugin(quiet, headless, buffer, seams());
  }
  fs::path marker() const { return cache.path() / "lsp-plugin-prompted.txt"; }
  std::string screen() const {
    std::string all;
    for (const std::string& flushed : flushes) all += flushed;
    return all;
  }
};

// Each case blocks the step for one reason. The empty prompt still counts as headless, because
// what matters is that the optional holds a value, not what the value is. Zero status reads show
// that the step returns before it asks about plug-ins.
TEST(LspOffer, NothingAtAllWhenQuietHeadlessOrNotOnATerminal) {
  struct Case {
    const char* name;
    bool quiet;
    std::optional<std::string> headless;
    bool stdout_terminal;
  };
  for (const Case& c :
       {Case{"quiet", true, std::nullopt, true}, Case{"headless", false, "fix the bug", true},
        Case{"headless, empty prompt", false, "", true}, Case{"output not a terminal", false, std::nullopt, false}}) {
    Rig rig;
    rig.terminal.stdout_terminal = c.stdout_terminal;
    rig.offer(c.quiet, c.headless);
    EXPECT_EQ(rig.status_reads, 0) << c.name;
    EXPECT_TRUE(rig.terminal.questions.empty()) << c.name;
    EXPECT_TRUE(rig.flushes.empty() && rig.buffer.lines.empty()) << c.name;
    EXPECT_FALSE(fs::exists(rig.marker())) << c.name;
  }
}

TEST(LspOffer, OwnPluginEnabledWithoutConflictsSaysNothing) {
  Rig rig;
  rig.plugin_status = {{}, true};
  rig.offer();
  EXPECT_EQ(rig.status_reads, 1);
  EXPECT_TRUE(rig.terminal.questions.empty());
  EXPECT_TRUE(rig.flushes.empty() && rig.buffer.lines.empty());
}

// One answer covers both plug-ins, yet the disable command runs once for each. A non-zero exit for
// the first does not stop the second; it adds the manual command for that plug-in.
TEST(LspOffer, ConflictsDisabledOneByOne) {
  struct Case {
    const char* name;
    int exit_code;
    std::string after_each;  // the result lines after "Disabling {id}..."
  };
  for (const Case& c :
       {Case{"disabled", 0, "  \u2713 Disabled\n"},
        Case{"failed", 1, "  \u2717 Failed to disable\n    Run manually: claude plugin disable {}\n"}}) {
    Rig rig;
    rig.plugin_status = {{kRust, kRuby}, true};
    rig.disable_exit = c.exit_code;
    rig.terminal.answers = {true};
    rig.offer();

    EXPECT_EQ(rig.terminal.questions, (std::vector<std::string>{"Disable conflicting plugins?"})) << c.name;
    EXPECT_EQ(rig.agent_calls,
              (std::vector<std::vector<std::string>>{{"plugin", "disable", kRust}, {"plugin", "disable", kRuby}}))
        << c.name;
    // The warning is flushed on its own so that it is on screen before the question; the results
    // of both plug-ins follow in the second flush.
    ASSERT_EQ(rig.flushes.size(), 2u) << c.name;
    EXPECT_EQ(rig.flushes[0], std::string("\n\u26a0 Conflicting LSP plugins detected:\n  \u2022 ") + kRust +
                                  "\n  \u2022 " + kRuby + "\n")
        << c.name;
    std::string expected;
    for (const char* id : {kRust, kRuby}) {
      std::string result = c.after_each;
      // Only the failure text holds `{}`. For the second plug-in, the line ends in `claude plugin
      // disable ruby-lsp@claude-plugins-official`; the success text is used as it is.
      if (auto at = result.find("{}"); at != std::string::npos) result.replace(at, 2, id);
      expected += std::string("\u2192 Disabling ") + id + "...\n" + result;
    }
    EXPECT_EQ(rig.flushes[1], expected) << c.name;
    EXPECT_FALSE(fs::exists(rig.marker())) << c.name;
  }
}

TEST(LspOffer, ConflictsKeptWhenDeclinedOrUnanswerable) {
  // The empty optional stands for a question that could not be answered, and it must have the same
  // effect as a no.
  for (std::optional<bool> answer : {std::optional<bool>(false), std::optional<bool>()}) {
    Rig rig;
    rig.plugin_status = {{kRuby}, true};
    rig.terminal.answers = {answer};
    rig.offer();
    EXPECT_TRUE(rig.agent_calls.empty());
    EXPECT_EQ(rig.flushes.back(), "These may interfere with vantrel-lsp code intelligence.\n");
  }
}

TEST(LspOffer, InstallAcceptedAndDone) {
  Rig rig;
  rig.plugin_status = {{kRuby}, false};  // conflicts do not matter without the own plug-in
  rig.terminal.answers = {true};
  rig.offer();
  EXPECT_EQ(rig.terminal.questions, (std::vector<std::string>{"Install vantrel-lsp?"}));
  EXPECT_EQ(rig.installs, 1);
  EXPECT_TRUE(rig.agent_calls.empty());
  EXPECT_EQ(rig.screen(),
            "\ni Enhance Claude Code with code intelligence\n  \u2022 Jump to definitions\n"
            "  \u2022 Navigate codebases faster\n"
            "\n\u2192 Installing plugin...\n"
            "\u2713 Plugin installed\nLSP features are now enabled for this session.\n");
  EXPECT_EQ(testing::read_file(rig.marker()), "prompted");
}

TEST(LspOffer, FailedInstallLeavesNoMarkerAndItsLinesForTheNextFlush) {
  Rig rig;
  // Two answers, because the step runs twice: the failed install writes no marker, so the second
  // run asks again.
  rig.terminal.answers = {true, true};
  rig.install_failure = AppError::other("Failed to run 'claude plugin marketplace add': No such file or directory");
  rig.offer();
  EXPECT_EQ(rig.screen().find("Installation failed"), std::string::npos) << "not flushed by the step";
  EXPECT_EQ(rig.buffer.text(),
            "\u2717 Installation failed: Failed to run 'claude plugin marketplace add': No such file or directory\n"
            "\nTo install manually:\n  \u2192 vantrel lsp install --project\n");
  EXPECT_FALSE(fs::exists(rig.marker()));

  // The step left these lines unflushed, so they are cleared by hand to keep them out of the
  // second run's output.
  rig.buffer.lines.clear();
  rig.install_failure.reset();
  rig.offer();
  EXPECT_EQ(rig.installs, 2) << "asked again at the next launch";
  EXPECT_TRUE(fs::exists(rig.marker()));
}

// A single answer is scripted, though the step runs twice. The marker written after the first
// refusal ends the second run before it asks or prints, so the question count stays at one.
TEST(LspOffer, DeclinedOrUnanswerableInstallIsAskedOnlyOnce) {
  for (std::optional<bool> answer : {std::optional<bool>(false), std::optional<bool>()}) {
    Rig rig;
    rig.terminal.answers = {answer};
    rig.offer();
    EXPECT_EQ(rig.installs, 0);
    EXPECT_TRUE(rig.screen().ends_with("\n\u2192 Continuing without LSP...\n  Tip: Run vantrel lsp install anytime\n"))
        << rig.screen();
    EXPECT_EQ(testing::read_file(rig.marker()), "prompted");

    rig.flushes.clear();
    rig.offer();
    EXPECT_EQ(rig.terminal.questions.size(), 1u) << "no second question";
    EXPECT_TRUE(rig.flushes.empty() && rig.buffer.lines.empty());
  }
}

TEST(LspOffer, MarkerThatCannotBeWrittenIsIgnored) {
  Rig rig;
  // A path below a plain file cannot be created as a directory, so writing the marker fails
  // whatever the user's permissions are.
  testing::write_file(rig.cache.path() / "blocked", "a file, not a directory");
  LspOfferSeams seams = rig.seams();
  seams.cache_dir = rig.cache.path() / "blocked" / "vantrel";
  rig.terminal.answers = {false};
  EXPECT_NO_THROW(offer_lsp_plugin(false, std::nullopt, rig.buffer, seams));
  EXPECT_NE(rig.screen().find("Continuing without LSP..."), std::string::npos);
}

// The explanation is flushed before the question, so a broken screen ends the step first: the
// scripted yes is not used, and no marker is written. The error is caught by hand because its kind
// is checked, not just its type.
TEST(LspOffer, FailingFlushEndsTheStepWithIo) {
  Rig rig;
  rig.flush_failure = std::make_error_code(std::errc::broken_pipe);
  rig.terminal.answers = {true};
  try {
    rig.offer();
    ADD_FAILURE() << "no error";
  } catch (const AppError& error) {
    EXPECT_EQ(error.kind(), AppError::Kind::Io);
  }
  EXPECT_TRUE(rig.terminal.questions.empty()) << "no question after a screen that could not be shown";
  EXPECT_FALSE(fs::exists(rig.marker()));
}

}  // namespace
}  // namespace vantrel::commands::code_lsp
