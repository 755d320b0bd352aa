#pragma once
// Short non-interactive answers from the agent program: one `claude -p` run on the small model
// per question (no tools, no saved session), the text to work on on standard input, the answer
// its trimmed standard output.
//
//   std::string summary = co_await haiku_service::summarize_file(rt, transcript, prompt);
//   ConventionAnalysis verdict = co_await haiku_service::check_conventions(rt, user_prompt, conventions);
//
//   // A caller that gives up ends the agent process (SIGTERM, then SIGKILL) and reaps it:
//   std::optional<ConventionAnalysis> in_time = co_await haiku_service::within<ConventionAnalysis>(
//       5s, [&](auto stop) { return haiku_service::check_conventions(rt, user_prompt, conventions, stop); });
//
// Failures are thrown as HaikuServiceError. At most two file summaries have an agent process at a
// time (cli_semaphore()); the convention check and process_text take no permit, so a prompt's
// check never waits behind long summaries.

#include <chrono>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "runtime/async_semaphore.hpp"
#include "runtime/parallel.hpp"
#include "runtime/process.hpp"
#include "runtime/runtime.hpp"
#include "types/api/agent_answers.hpp"
#include "types/api/playbook.hpp"

namespace vantrel::session::haiku_service {

enum class HaikuErrorKind { file_read, cli_failed, cli_not_found };

// The error of every agent run and of the operations built on it; what() is the display text.
// The texts are plain strings of its own (not std::runtime_error's shared buffer), so a copy made
// on another thread never touches the one the catcher reads.
class HaikuServiceError : public std::exception {
 public:
  static HaikuServiceError file_read(std::string_view io_error);
  static HaikuServiceError cli_failed(std::string_view detail);
  static HaikuServiceError cli_not_found();

  HaikuErrorKind kind() const { return kind_; }
  // The payload: the I/O error's text or the failure's text; empty for cli_not_found.
  const std::string& detail() const { return detail_; }
  const char* what() const noexcept override { return display_.c_str(); }

 private:
  HaikuServiceError(HaikuErrorKind kind, std::string detail, std::string display)
      : kind_(kind), detail_(std::move(detail)), display_(std::move(display)) {}
  HaikuErrorKind kind_;
  std::string detail_;
  std::string display_;
};

// True when the lower-cased text holds "prompt is too long", "too long", "exceeds" or "maximum".
bool is_prompt_too_long(std::string_view error_text);

// The process-wide limit of two concurrent file summaries.
runtime::AsyncSemaphore& cli_semaphore();

inline constexpr std::size_t precondense_threshold = 200'000;

// Runs `claude -p PROMPT --model haiku --max-turns 5 --tools "" --no-session-persistence` with
// `input` on standard input; the trimmed standard output. A requested `stop` ends the process
// (SIGTERM, then SIGKILL) and fails the run.
runtime::Task<std::string> run_claude(runtime::Runtime& runtime, std::string input, std::string prompt,
                                      std::shared_ptr<runtime::StopRequest> stop = nullptr);

// The agent's answer to `prompt` about the file's text (condensed above 200,000 bytes; condensed
// once more and run again after an over-long-prompt failure). Holds a permit for its runs.
runtime::Task<std::string> summarize_file(runtime::Runtime& runtime, std::filesystem::path path, std::string prompt,
                                          std::shared_ptr<runtime::StopRequest> stop = nullptr);

// The whole prompt of a convention check (the user's prompt already redacted).
std::string convention_check_prompt(std::string_view redacted_prompt,
                                    std::span<const types::api::PlaybookConvention> conventions);

// Whether the prompt proposes something a convention forbids. The prompt reaches the agent only
// redacted.
runtime::Task<types::api::ConventionAnalysis> check_conventions(runtime::Runtime& runtime, std::string prompt,
                                                                std::vector<types::api::PlaybookConvention> conventions,
                                                                std::shared_ptr<runtime::StopRequest> stop = nullptr);

// run_claude without a permit.
runtime::Task<std::string> process_text(runtime::Runtime& runtime, std::string input, std::string prompt,
                                        std::shared_ptr<runtime::StopRequest> stop = nullptr);

namespace detail {
template <typename T>
runtime::Task<std::variant<T, std::exception_ptr>> captured(runtime::Task<T> task) {
  std::exception_ptr failure;
  try {
    co_return std::variant<T, std::exception_ptr>(std::in_place_index<0>, co_await std::move(task));
  } catch (...) {
    failure = std::current_exception();
  }
  co_return std::variant<T, std::exception_ptr>(std::in_place_index<1>, failure);
}

runtime::Task<void> stop_after(std::chrono::steady_clock::duration limit, std::shared_ptr<runtime::StopRequest> stop);
}  // namespace detail

// Runs `operation(stop)` for at most `limit` (the wait for a permit included). None when the
// limit passed first: the operation's agent process has then been ended and reaped. A failure
// of the operation is rethrown at once.
template <typename T, typename Operation>
runtime::Task<std::optional<T>> within(std::chrono::steady_clock::duration limit, Operation operation) {
  auto stop = std::make_shared<runtime::StopRequest>();
  runtime::Task<T> run = operation(stop);
  runtime::Task<std::variant<T, std::exception_ptr>> guarded = detail::captured(std::move(run));
  runtime::Task<void> timer = detail::stop_after(limit, stop);
  auto first = co_await runtime::first_of(std::move(guarded), std::move(timer));
  if (first.index() == 1) co_return std::nullopt;
  std::variant<T, std::exception_ptr> outcome = std::get<0>(std::move(first));
  if (outcome.index() == 1) std::rethrow_exception(std::get<1>(outcome));
  co_return std::optional<T>(std::get<0>(std::move(outcome)));
}

}  // namespace vantrel::session::haiku_service
