#include "commands/blueprint/agent_run.hpp"

#include <fmt/format.h>
#include <signal.h>
#include <string.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <nlohmann/json.hpp>
#include <system_error>
#include <vector>

#include "errors/app_error.hpp"
#include "json/json.hpp"
#include "output/debug_log.hpp"
#include "runtime/process.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"
#include "types/api/agent_answers.hpp"

namespace vantrel::commands::blueprint {
namespace {

constexpr std::size_t kStderrShown = 300;
constexpr std::string_view kFence = "```";
// How long an interrupted agent gets to end after SIGTERM before it is killed.
constexpr std::chrono::milliseconds kEndGrace{1500};

// The "result" string of the agent's JSON output, when the output is that envelope.
std::optional<std::string> envelope_result(std::string_view output) {
  auto parsed = json::read_text<nlohmann::json>(output);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto result = parsed->find("result");
  if (result == parsed->end() || !result->is_string()) return std::nullopt;
  return result->get<std::string>();
}

// The run in progress: an interrupt asks it to end its agent (see AgentInterrupts).
std::atomic<runtime::StopRequest*> interrupted_run{nullptr};
volatile std::sig_atomic_t interrupt_seen = 0;

extern "C" void end_agent_run_on_signal(int signal) {
  interrupt_seen = signal;
  // Lock-free and a write(2): safe in a signal handler.
  if (runtime::StopRequest* stop = interrupted_run.load()) stop->request();
}

// While the agent runs, an interrupt (Ctrl-C reaches both the agent and vantrel), a termination
// or a hang-up does not end vantrel at once, which would leave the agent running on, orphaned:
// it ends the agent first (SIGTERM, then SIGKILL), and the run reports the cancellation.
class AgentInterrupts {
 public:
  explicit AgentInterrupts(runtime::StopRequest& stop) {
    interrupt_seen = 0;
    interrupted_run.store(&stop);
    struct sigaction action {};
    action.sa_handler = end_agent_run_on_signal;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &action, &previous_[i]);
  }
  ~AgentInterrupts() {
    for (std::size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &previous_[i], nullptr);
    interrupted_run.store(nullptr);
  }
  AgentInterrupts(const AgentInterrupts&) = delete;
  AgentInterrupts& operator=(const AgentInterrupts&) = delete;

  bool interrupted() const { return interrupt_seen != 0; }

 private:
  static constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};
  std::array<struct sigaction, 3> previous_{};
};

// What the error line says after the exit code: the agent's standard error (cut), else how it ended.
std::string failure_detail(const runtime::ProcessResult& run, const std::string& errors) {
  const std::string_view shown = text::trim_white_space(text::first_characters(errors, kStderrShown));
  std::string detail;
  if (run.term_signal) {
    const char* name = ::strsignal(*run.term_signal);
    detail = fmt::format("ended by signal {} ({})", *run.term_signal, name != nullptr ? name : "unknown");
    if (!shown.empty()) detail += fmt::format("; {}", shown);
    return detail;
  }
  if (shown.empty()) return "no error output";
  return std::string(text::first_characters(errors, kStderrShown));
}

}  // namespace

std::string run_claude(std::string_view stdin_text, std::string_view prompt, std::string_view model,
                       std::uint32_t max_turns) {
  output::debug_log("BLUEPRINT", fmt::format("run_claude: model={} max_turns={} prompt_len={} stdin_len={}", model,
                                             max_turns, prompt.size(), stdin_text.size()));
  const std::vector<std::string> args = {"-p",
                                         std::string(prompt),
                                         "--model",
                                         std::string(model),
                                         "--output-format",
                                         "json",
                                         "--max-turns",
                                         std::to_string(max_turns),
                                         "--no-session-persistence"};
  // The input is written while the outputs are read, so that no pipe can fill up and stall either side.
  auto stop = std::make_shared<runtime::StopRequest>();
  runtime::ProcessResult run;
  {
    AgentInterrupts interrupts(*stop);
    run = runtime::run_process("claude", args,
                               {.stdin_data = std::string(stdin_text), .stop = stop, .term_grace = kEndGrace});
    if (interrupts.interrupted()) {
      output::debug_log("BLUEPRINT", "interrupted: the agent run was ended");
      throw AppError::cancelled();
    }
  }
  if (!run.started()) {
    if (run.start_error == ENOENT) {
      throw AppError::other("Claude CLI not found. Ensure 'claude' is installed and in your PATH.");
    }
    throw AppError::other(fmt::format("Failed to spawn claude process: {}", system_message(run.start_error)));
  }
  if (!run.exit_code && !run.term_signal) throw AppError::other("Claude process failed: no exit status");
  if (run.exit_code != 0) {
    // A failed agent's own words tell more than the input it did not take.
    const std::string errors = text::decode_utf8_lossy(run.stderr_text);
    const int code = run.exit_code.value_or(-1);
    output::debug_logger::log_error(
        "BLUEPRINT", fmt::format("claude failed: exit={} stderr={}", code, text::utf8_prefix(errors, kStderrShown)));
    throw AppError::other(fmt::format("Claude process failed (exit {}): {}", code, failure_detail(run, errors)));
  }
  if (run.stdin_error != 0) {
    throw AppError::other(fmt::format("Failed to write to claude stdin: {}", system_message(run.stdin_error)));
  }
  const std::string decoded = text::decode_utf8_lossy(run.stdout_text);
  const std::string_view output = text::trim_white_space(decoded);
  if (output.empty()) throw AppError::other("Claude returned empty output. The process may have timed out.");
  output::debug_log("BLUEPRINT", fmt::format("claude completed: {} chars output", output.size()));
  if (std::optional<std::string> result = envelope_result(output)) return std::move(*result);
  return std::string(output);
}

std::string extract_json(std::string_view answer) {
  const std::string_view trimmed = text::trim_white_space(answer);
  if (!trimmed.empty() && trimmed.front() == '{' && trimmed.back() == '}') return std::string(trimmed);

  if (trimmed.find(kFence) != std::string_view::npos) {
    std::string_view candidate = trimmed;
    if (const std::size_t line_end = trimmed.find('\n'); line_end != std::string_view::npos) {
      const std::string_view rest = trimmed.substr(line_end + 1);
      candidate = text::trim_white_space(rest.substr(0, rest.find(kFence)));
    }
    if (candidate.starts_with('{')) return std::string(candidate);
  }

  if (std::optional<std::string_view> object = types::api::first_brace_slice(trimmed)) return std::string(*object);
  return std::string(trimmed);
}

}  // namespace vantrel::commands::blueprint
