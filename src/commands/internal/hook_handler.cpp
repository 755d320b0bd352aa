/*
 * Relays one hook event from standard input to the session's endpoint at the given port and prints
 * the endpoint's JSON answer. run_hook_handler takes the secret from the environment;
 * forward_hook_event then reads, checks, posts and judges the answer. Failures to deliver go
 * through report and return normally, whereas unusable input throws.
 */
#include "commands/internal/hook_handler.hpp"

#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <system_error>
#include <variant>

#include "config/environment.hpp"
#include "errors/app_error.hpp"
#include "json/json.hpp"
#include "services/client/http_status.hpp"
#include "session/hook_post.hpp"
#include "text/utf8.hpp"
#include "types/api/hook_event_request.hpp"

namespace vantrel::commands::internal {

namespace {

// The whole of standard input as UTF-8 text.
std::string read_standard_input() {
  std::string input;
  char chunk[64 * 1024];
  for (;;) {
    // read may return fewer bytes than asked for, so the loop runs until 0 marks the end; EINTR is
    // retried instead of being an error.
    const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (got > 0) {
      input.append(chunk, static_cast<std::size_t>(got));
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      throw AppError::io(std::error_code(errno, std::system_category()));
    }
  }
  // Checked on the whole text, since a multi-byte character can be split across two chunks.
  if (!text::is_valid_utf8(input)) throw AppError::io("stream did not contain valid UTF-8");
  return input;
}

void report(output::Terminal& terminal, std::string_view line) {
  terminal.err("[vantrel] " + std::string(line) + "\n");
}

}  // namespace

void forward_hook_event(const InternalHookHandler& args, std::string_view secret, output::Terminal& terminal) {
  // Tested before reading, so no input is waited for when there is nowhere to send it.
  if (!args.port) {
    report(terminal, "no port specified, cannot forward hook");
    return;
  }
  const std::string text = read_standard_input();
  if (text.empty()) return;
  json::ReadResult<nlohmann::json> data = json::read_text<nlohmann::json>(text);
  if (!data) throw AppError::json(data.error().to_string());

  const std::string body = types::api::write_hook_event_request({args.event, std::move(data).value()});
  const std::uint64_t seconds = args.timeout.value_or(default_hook_timeout_seconds);
  // Far beyond any hook's limit, and within what a millisecond count holds.
  const std::uint64_t capped = std::min<std::uint64_t>(seconds, 365ull * 24 * 3600);
  session::HookPostOutcome outcome = session::post_hook_event(*args.port, secret, body, std::chrono::seconds(capped));
  if (const auto* failure = std::get_if<session::HookPostFailure>(&outcome)) {
    if (failure->stage == session::HookPostFailure::Stage::send) {
      report(terminal, "could not reach tracker: " + failure->text);
    } else {
      report(terminal, "failed to read response body: " + failure->text);
    }
    return;
  }
  const auto& answer = std::get<session::HookPostAnswer>(outcome);
  if (answer.status < 200 || answer.status > 299) {
    report(terminal, "hook forwarding failed: " + services::status_text(answer.status));
    return;
  }
  // An empty body is a normal success with nothing to hand back.
  if (answer.body.empty()) return;
  // Only a JSON answer reaches the agent, unchanged.
  if (!json::read_bytes<nlohmann::json>(answer.body)) return;
  terminal.out(answer.body + "\n");
}

void run_hook_handler(const InternalHookHandler& args, CommandContext& context) {
  const std::string secret = config::env_text("VANTREL_HOOK_SECRET").value_or("");
  forward_hook_event(args, secret, context.terminal);
}

}  // namespace vantrel::commands::internal
