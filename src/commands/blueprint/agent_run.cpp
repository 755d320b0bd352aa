#include "commands/blueprint/agent_run.hpp"

#include <fmt/format.h>

#include <cerrno>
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

// The "result" string of the agent's JSON output, when the output is that envelope.
std::optional<std::string> envelope_result(std::string_view output) {
  auto parsed = json::read_text<nlohmann::json>(output);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto result = parsed->find("result");
  if (result == parsed->end() || !result->is_string()) return std::nullopt;
  return result->get<std::string>();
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
  const runtime::ProcessResult run = runtime::run_process("claude", args, {.stdin_data = std::string(stdin_text)});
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
    throw AppError::other(
        fmt::format("Claude process failed (exit {}): {}", code, text::first_characters(errors, kStderrShown)));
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
