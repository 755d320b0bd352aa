/*
 * Runs the claude command-line tool with the haiku model to process text, summarise files and
 * check a prompt against team conventions. All three paths end in run_claude, which starts the
 * process on the blocking pool and turns each bad outcome into a HaikuServiceError. summarize_file
 * adds a shared limit on parallel runs, condensing of large input and one retry with shorter text.
 * check_conventions redacts the prompt, builds the instructions around it and reads the answer as
 * JSON.
 */
#include "session/haiku_service.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <vector>

#include "output/debug_log.hpp"
#include "redact/redact_secrets.hpp"
#include "session/jsonl_parser.hpp"
#include "text/case.hpp"
#include "text/text_file.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"

namespace vantrel::session::haiku_service {
namespace {

constexpr std::string_view haiku_service_log = "HAIKU_SERVICE";
constexpr std::size_t logged_prompt_characters = 50;
// This cut also bounds what the retry in summarize_file can see, as the error detail is built from
// the shortened text: a "too long" message further into stderr goes unnoticed.
constexpr std::size_t kept_stderr_characters = 200;

void log_failure(std::string_view message) {
  output::debug_logger::log_error(haiku_service_log, message);
}

// Takes a permit; a closed semaphore is a failed run.
runtime::Task<runtime::AsyncSemaphore::Permit> take_permit() {
  // Only the closed case is turned into a HaikuServiceError, so callers have one error type to
  // handle; the flag carries it out of the handler.
  bool closed = false;
  try {
    runtime::AsyncSemaphore::Permit permit = co_await cli_semaphore().acquire();
    output::debug_log(haiku_service_log, "Acquired semaphore permit (available: {})", cli_semaphore().available());
    co_return permit;
  } catch (const runtime::SemaphoreClosed&) {
    closed = true;
  }
  if (closed) throw HaikuServiceError::cli_failed("Semaphore closed unexpectedly");
  co_return runtime::AsyncSemaphore::Permit();
}

// Gives an empty string when the parser extracts nothing; callers must check for that before
// sending the result on.
std::string condense(std::string_view text) {
  return jsonl_parser::extract_agent_output(text).text;
}

// The template as separate lines, built once. The line that is exactly "{}" marks where the
// conventions go. It is found by comparison and not by fmt, so the braces of the JSON sample need
// no escaping, but the marker must stay alone on its line.
const std::vector<std::string_view>& convention_instructions() {
  static const std::vector<std::string_view> lines = {
      "You are checking if a user's prompt violates any team conventions.",
      "",
      "Team Conventions:",
      "{}",
      "",
      "Analyze the user's prompt and determine:",
      "1. Does it propose using a technology/pattern that violates conventions?",
      "2. Which specific convention (if any)?",
      "3. What value did they propose?",
      "4. What should they use instead?",
      "",
      "Rules:",
      "- Be STRICT: If the prompt clearly mentions a technology in the anti-patterns list, that's a violation.",
      "- Be LENIENT: If the prompt is vague or exploratory (\"should we use...?\", \"what's the best way to...?\"), "
      "that's NOT a violation.",
      "- Only flag violations when the user is clearly proposing to USE a specific anti-pattern.",
      "",
      "Examples:",
      "- \"Let's add SMS 2FA using Twilio\" -> VIOLATION (clearly proposing Twilio)",
      "- \"How should we handle 2FA?\" -> NOT a violation (just asking)",
      "- \"I'm thinking about auth options\" -> NOT a violation (exploratory)",
      "- \"Use MySQL for the database\" -> VIOLATION (if MySQL is an anti-pattern)",
      "",
      "Respond ONLY with valid JSON in this exact format (no markdown, no explanation):",
      "{",
      "  \"violated\": true/false,",
      "  \"convention_id\": \"the id field of the violated convention (or null)\",",
      "  \"proposed_value\": \"what the user wants to use (or null)\",",
      "  \"confidence\": 0.0-1.0,",
      "  \"reasoning\": \"brief explanation\",",
      "  \"suggested_alternative\": \"what they should use instead (or null)\"",
      "}",
  };
  return lines;
}

}  // namespace

// Also used by run_claude when the process cannot be started for a reason other than a missing
// program, so this kind does not always mean a file.
HaikuServiceError HaikuServiceError::file_read(std::string_view io_error) {
  return HaikuServiceError(HaikuErrorKind::file_read, std::string(io_error),
                           fmt::format("Failed to read file: {}", io_error));
}

// Keeps the bare detail beside the full message: "exit code 1: x" is the detail, "Claude CLI
// failed: exit code 1: x" the message. The retry test in summarize_file reads the detail.
HaikuServiceError HaikuServiceError::cli_failed(std::string_view detail) {
  return HaikuServiceError(HaikuErrorKind::cli_failed, std::string(detail),
                           fmt::format("Claude CLI failed: {}", detail));
}

HaikuServiceError HaikuServiceError::cli_not_found() {
  return HaikuServiceError(HaikuErrorKind::cli_not_found, "",
                           "Claude CLI not found. Ensure 'claude' is installed and in your PATH.");
}

// Guesses from wording, as the exit code does not tell the causes apart. Case is ignored, so "exit
// code 1: Prompt is too long" matches; the broad fragments "exceeds" and "maximum" can match other
// failures too, which costs summarize_file one extra attempt at most.
bool is_prompt_too_long(std::string_view error_text) {
  const std::string lower = text::to_lower(error_text);
  for (std::string_view fragment : {"prompt is too long", "too long", "exceeds", "maximum"}) {
    if (lower.find(fragment) != std::string::npos) return true;
  }
  return false;
}

// One semaphore for the whole process, made on first use, with two permits. It limits only the
// callers that take a permit; run_claude itself does not.
runtime::AsyncSemaphore& cli_semaphore() {
  static runtime::AsyncSemaphore semaphore(2);
  return semaphore;
}

// The prompt goes as an argument and the input through stdin, so the system's limit on argument
// length bears on the prompt but not on the input. Returns the trimmed output, which may be empty.
runtime::Task<std::string> run_claude(runtime::Runtime& runtime, std::string input, std::string prompt,
                                      std::shared_ptr<runtime::StopRequest> stop) {
  output::debug_log(haiku_service_log, "run_claude: prompt='{}...', stdin={} chars",
                    text::first_characters(prompt, logged_prompt_characters), input.size());
  const std::vector<std::string> args = {
      "-p", prompt, "--model", "haiku", "--max-turns", "5", "--tools", "", "--no-session-persistence"};
  runtime::ProcessOptions options;
  options.stdin_data = std::move(input);
  options.stop = std::move(stop);
  // The lambda may refer to the locals because the coroutine stays suspended, with its frame
  // alive, until the blocking call has returned.
  runtime::ProcessResult result =
      co_await runtime.run_blocking([&] { return runtime::run_process("claude", args, options); });

  if (!result.started()) {
    // Tested before the errno, since a run given up early is not a failure of the system to start
    // it.
    if (result.stopped) throw HaikuServiceError::cli_failed("the run was given up before it started");
    // ENOENT means that no such program was found; it gets its own kind so that callers can tell a
    // missing installation from a failed run.
    if (result.start_error == ENOENT) {
      log_failure("claude CLI not found");
      throw HaikuServiceError::cli_not_found();
    }
    const std::string io_error = std::error_code(result.start_error, std::generic_category()).message();
    log_failure(fmt::format("failed to spawn claude: {}", io_error));
    throw HaikuServiceError::file_read(io_error);
  }
  // A stopped run fails even with exit code 0, since its output may be cut short. A run that left
  // no exit code is reported as -1.
  if (!result.exit_code || *result.exit_code != 0 || result.stopped) {
    const int code = result.exit_code.value_or(-1);
    // Decoded before it is cut, so the cut falls between whole characters. The head is a view into
    // this string, which must outlive it.
    const std::string stderr_text = text::decode_utf8_lossy(result.stderr_text);
    const std::string_view head = text::first_characters(stderr_text, kept_stderr_characters);
    log_failure(fmt::format("claude failed: exit={} stderr={}", code, head));
    throw HaikuServiceError::cli_failed(fmt::format("exit code {}: {}", code, head));
  }
  const std::string output = text::decode_utf8_lossy(result.stdout_text);
  std::string answer(text::trim_white_space(output));
  output::debug_log(haiku_service_log, "success: {} chars output", answer.size());
  co_return answer;
}

// Passes the text on as it is: nothing is condensed or retried, so input that is too long reaches
// the caller as cli_failed.
runtime::Task<std::string> process_text(runtime::Runtime& runtime, std::string input, std::string prompt,
                                        std::shared_ptr<runtime::StopRequest> stop) {
  output::debug_log(haiku_service_log, "process_text: {} chars", input.size());
  co_return co_await run_claude(runtime, std::move(input), std::move(prompt), std::move(stop));
}

// Reads and condenses before taking a permit, so file work does not occupy one of the two slots.
// At most two runs follow, the second only after a too-long failure and with strictly shorter
// text.
runtime::Task<std::string> summarize_file(runtime::Runtime& runtime, std::filesystem::path path, std::string prompt,
                                          std::shared_ptr<runtime::StopRequest> stop) {
  output::debug_log(haiku_service_log, "summarize_file: {}", path.string());
  // The size limit is lifted on purpose: large files are expected here and condensed below.
  text::FileRead read = co_await runtime.run_blocking(
      [&] { return text::read_utf8_file(path, text::FileReadRules{.max_bytes = SIZE_MAX}); });
  if (!read.content) throw HaikuServiceError::file_read(read.message);
  std::string content = std::move(*read.content);

  if (content.size() > precondense_threshold) {
    output::debug_log(haiku_service_log, "Pre-condensing large file ({} chars > {})", content.size(),
                      precondense_threshold);
    std::string condensed = condense(content);
    output::debug_log(haiku_service_log, "Condensed {} chars -> {} chars", content.size(), condensed.size());
    // Without this check the model would be asked to summarise nothing and might still answer.
    if (condensed.empty()) throw HaikuServiceError::cli_failed("Failed to extract condensed content from JSONL");
    content = std::move(condensed);
  }

  // Stays in scope for both runs, so a retry does not have to queue for a second permit.
  runtime::AsyncSemaphore::Permit permit = co_await take_permit();
  // C++ does not allow co_await inside a catch handler, so the failure is copied out and the retry
  // happens after it.
  std::optional<HaikuServiceError> first_failure;
  try {
    // Input, prompt and stop request are passed as copies because the retry still needs them.
    co_return co_await run_claude(runtime, content, prompt, stop);
  } catch (const HaikuServiceError& failure) {
    first_failure = failure;
  }
  // Anything but a too-long failure goes to the caller unchanged; shorter text would not help when
  // the program is missing, for example.
  if (first_failure->kind() != HaikuErrorKind::cli_failed || !is_prompt_too_long(first_failure->detail()))
    throw *first_failure;
  output::debug_log(haiku_service_log, "Prompt still too long ({} chars), condensing further", content.size());
  std::string shorter = condense(content);
  // Text that did not shrink would fail the same way again: 90000 bytes condensed to 90000 stops
  // here, 60000 goes on.
  if (shorter.empty() || shorter.size() >= content.size())
    throw HaikuServiceError::cli_failed("Cannot condense content further");
  co_return co_await run_claude(runtime, std::move(shorter), std::move(prompt), std::move(stop));
}

std::string convention_check_prompt(std::string_view redacted_prompt,
                                    std::span<const types::api::PlaybookConvention> conventions) {
  std::string conventions_json;
  try {
    conventions_json = types::api::serialize_playbook_convention(conventions);
  } catch (const std::exception&) {
    // Conventions that cannot be serialised become an empty list, so the prompt keeps its form and
    // the check still runs, with nothing to violate.
    conventions_json = "[]";
  }
  std::string whole;
  bool first = true;
  // Joins the lines with line feeds between them and none at the end; the marker line is replaced
  // by the JSON as it passes.
  for (std::string_view line : convention_instructions()) {
    if (!first) whole += '\n';
    first = false;
    whole += line == "{}" ? std::string_view(conventions_json) : line;
  }
  whole += "\n\nUser prompt: \"";
  whole += redacted_prompt;
  whole += '"';
  return whole;
}

runtime::Task<types::api::ConventionAnalysis> check_conventions(runtime::Runtime& runtime, std::string prompt,
                                                                std::vector<types::api::PlaybookConvention> conventions,
                                                                std::shared_ptr<runtime::StopRequest> stop) {
  output::debug_log(haiku_service_log, "check_conventions: prompt_len={}, {} conventions", prompt.size(),
                    conventions.size());
  // Redaction comes before the prompt is built, because everything in the built text is handed to
  // the external program.
  const std::string redacted = redact::redact_secrets(prompt);
  std::string whole = convention_check_prompt(redacted, conventions);
  // The instructions and the user's prompt travel together as the argument, so stdin stays empty.
  std::string answer = co_await run_claude(runtime, std::string(), std::move(whole), std::move(stop));
  output::debug_log(haiku_service_log, "convention check response_len={}", answer.size());
  // The whole answer must parse as the analysis; prose or a markdown fence around the JSON ends as
  // cli_failed. The log gets the reason and the length, not the answer.
  json::ReadResult<types::api::ConventionAnalysis> analysis = types::api::read_convention_analysis(answer);
  if (!analysis) {
    const std::string reason = analysis.error().to_string();
    log_failure(fmt::format("failed to parse convention analysis: {} - response_len={}", reason, answer.size()));
    throw HaikuServiceError::cli_failed(fmt::format("Invalid JSON response: {}", reason));
  }
  co_return std::move(analysis).value();
}

namespace detail {
// Holds its own share of the stop request, so it stays valid if the run ends before the limit. A
// run given the same request and stopped by it ends in run_claude as cli_failed.
runtime::Task<void> stop_after(std::chrono::steady_clock::duration limit, std::shared_ptr<runtime::StopRequest> stop) {
  co_await runtime::sleep_for(limit);
  stop->request();
}
}  // namespace detail

}  // namespace vantrel::session::haiku_service
