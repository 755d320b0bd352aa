/*
 * Replays recorded hook events through a live hook service and service session. run signs in,
 * resolves the ids, loads the fixture, starts an event buffer and a hook service, creates the
 * session and has replay_events post to that hook service over HTTP. finalize then flushes the
 * buffer and ends the session, after success, replay error and time-out alike; the result file is
 * written only after a full replay. The buffer and the hook service share one session id, which
 * must be set before the first event.
 */
#include "commands/internal/test_harness.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "errors/app_error.hpp"
#include "output/debug_log.hpp"
#include "runtime/atomic_file.hpp"
#include "runtime/lazy_runtime.hpp"
#include "runtime/uuid.hpp"
#include "services/client/http_transport.hpp"
#include "services/client/project_endpoints.hpp"
#include "services/client/session_endpoints.hpp"
#include "services/project/git_detector.hpp"
#include "services/sign_in/auth_manager.hpp"
#include "session/hook_event_handling.hpp"
#include "session/hook_post.hpp"
#include "session/hook_service.hpp"
#include "text/text_file.hpp"
#include "types/api/hook_event_request.hpp"

namespace vantrel::commands::internal::test_harness {

namespace api = types::api;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view test_harness_log = "TEST_HARNESS";

void log(std::string_view message) {
  output::debug_log(test_harness_log, message);
}

// Sets a usable token on the client.
void sign_in(services::ApiClient& client, const services::AuthManager& auth) {
  const services::TokenRefreshResult token = auth.get_valid_token();
  // Each failure keeps its own meaning: no refresh token is not_authenticated, an authentication
  // error is a 401, and a connection error leaves the switch for the 503 below.
  switch (token.kind()) {
    case services::TokenRefreshResult::Kind::Success:
      client.set_token(token.token());
      log("authenticated");
      return;
    case services::TokenRefreshResult::Kind::NoRefreshToken:
      throw AppError::not_authenticated();
    case services::TokenRefreshResult::Kind::AuthError:
      throw AppError::api(401, fmt::format("Auth expired: {}. Run 'vantrel auth login'.", token.message()));
    case services::TokenRefreshResult::Kind::ConnectionError:
      break;
  }
  throw AppError::api(503, fmt::format("API unavailable: {}", token.message()));
}

struct Ids {
  std::string org_id;
  std::string project_id;
};

Ids organisation_and_project(services::ApiClient& client, const InternalTestHarness& args) {
  // With both ids given, neither git nor the service is asked.
  if (args.org_id && args.project_id) return {*args.org_id, *args.project_id};
  const std::optional<services::DetectedProject> detected = services::git_detector::detect_project();
  if (!detected) {
    throw AppError::api(0, "Could not detect org/project from git remote. Use --org-id and --project-id.");
  }
  const api::ProjectResolutionResponse answer =
      services::resolve_project(client, fmt::format("{}/{}", detected->org, detected->project));
  if (!answer.data.organization)
    throw AppError::api(0, "Could not resolve organization from git remote. Use --org-id.");
  if (!answer.data.project) throw AppError::api(0, "Could not resolve project from git remote. Use --project-id.");
  return {answer.data.organization->id, answer.data.project->id};
}

std::vector<api::FixtureLine> load_fixture(const std::string& path) {
  // A FIFO or device at the path is refused rather than read; the fixture has no size cap.
  const text::FileRead read = text::read_utf8_file(path, {.max_bytes = SIZE_MAX});
  if (!read.content) {
    throw AppError::io(read.error, fmt::format("failed to read fixture {}: {}", path, read.message));
  }
  Result<std::vector<api::FixtureLine>> lines = api::load_fixture_lines(*read.content);
  if (!lines) throw lines.error();
  return std::move(lines).value();
}

// The text is built before any file work, and the atomic write means a reader finds either the old
// content or the whole new one.
void write_result(const std::string& path, const TestHarnessResult& result) {
  const std::string text = json::write_pretty(result);
  const std::filesystem::path file(path);
  std::error_code error;
  // A bare name such as "out.json" has no parent directory to create.
  if (file.has_parent_path()) {
    std::filesystem::create_directories(file.parent_path(), error);
    if (error) throw AppError::io(error);
  }
  error = runtime::write_file_atomically(file, text);
  if (error) throw AppError::io(error);
}

}  // namespace

// Posts the events one at a time, in fixture order, and returns how many were accepted. None means
// the deadline passed; a rejected event or a network failure throws, so a partial count is never
// returned.
std::optional<std::uint64_t> replay_events(const std::vector<api::FixtureLine>& events, const ReplayTarget& target) {
  const services::HttpTransport http({});
  const std::string url = session::hook_endpoint_url(target.port);
  std::uint64_t accepted = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const api::FixtureLine& event = events[i];
    if (Clock::now() >= target.deadline) return std::nullopt;
    if (!target.fast && event.delay_ms > 0) {
      // delay_ms comes from the fixture and may be huge. The limit, 9,223,372,036,854 ms, is the
      // largest that still fits a signed 64-bit count when turned into nanoseconds.
      const auto delay = std::chrono::milliseconds(std::min<std::uint64_t>(event.delay_ms, INT64_MAX / 1'000'000));
      const Clock::time_point now = Clock::now();
      // With 2 s left, a 5000 ms delay sleeps those 2 s and reports the time-out without sending.
      // Testing first also keeps now + delay below the deadline, so that sum cannot overflow.
      if (delay >= target.deadline - now) {
        std::this_thread::sleep_until(target.deadline);
        return std::nullopt;
      }
      std::this_thread::sleep_until(now + delay);
    }
    const api::HookEventRequest body{.event_type = event.event_type, .data = event.data};
    output::debug_log(test_harness_log, "sending event {}/{}: {}", i + 1, events.size(), event.event_type);
    const Clock::time_point now = Clock::now();
    // The sleep and the preparation above took time, and the request's limit below is worked out
    // from a positive remainder.
    if (now >= target.deadline) return std::nullopt;
    // Each request may take hook_request_limit or the time left, whichever is shorter. The cast
    // drops fractions, so 0.4 ms left would become 0; the outer max raises that to 1 ms.
    services::HttpRequest request{
        .method = "POST",
        .url = url,
        .headers = {{"X-Hook-Secret", target.secret}, {"Content-Type", "application/json"}},
        .body = api::write_hook_event_request(body),
        .time_limit = std::max(
            std::chrono::milliseconds(1),
            std::min<std::chrono::milliseconds>(
                hook_request_limit, std::chrono::duration_cast<std::chrono::milliseconds>(target.deadline - now)))};
    services::HttpResponse answer;
    try {
      answer = http.perform(request);
    } catch (const AppError& error) {
      // A request cut short by the time limit is the time-out, not a failure of its own.
      if (Clock::now() >= target.deadline) return std::nullopt;
      // Callers see transport failures as network errors: one of that kind passes unchanged,
      // others are wrapped with their message.
      if (error.is(AppError::Kind::Network)) throw;
      throw AppError::network(error.message());
    }
    if (answer.status < 200 || answer.status > 299) {
      output::debug_logger::log_error(test_harness_log,
                                      fmt::format("hook returned {}: {}", answer.status, answer.body));
      throw AppError::api(answer.status, fmt::format("hook event {} failed: {}", event.event_type, answer.body));
    }
    ++accepted;
  }
  return accepted;
}

// Flushes first, then reads the counts, then ends the session with them. Errors returned by the
// flush or thrown by end_session are printed, not passed on, so that run can still throw its own
// replay error or write the result.
void finalize(runtime::Runtime& runtime, const session::EventBufferHandle& buffer, services::ApiClient& client,
              const std::string& org_id, const std::string& service_session_id, output::Terminal& terminal) {
  const Result<void> flushed = runtime.block_on(buffer.finalize());
  if (!flushed) terminal.err(fmt::format("[test-harness] finalize flush error: {}\n", flushed.error().message()));
  const session::EventBufferStats counts = runtime.block_on(buffer.stats());
  api::SessionEndRequest body;
  body.outcome = "success";
  body.summary = "Test harness replay session";
  body.short_summary = "test-harness";
  body.close_reason = "exit";
  body.turns = counts.prompt_count;
  body.tool_call_count = counts.tool_call_count;
  body.compaction_count = counts.compaction_count;
  try {
    services::end_session(client, org_id, service_session_id, body);
  } catch (const AppError& error) {
    terminal.err(fmt::format("[test-harness] end_session error: {}\n", error.message()));
  }
}

void run(const InternalTestHarness& args, CommandContext& context) {
  log("starting");
  const ServiceConnection connection = context.connect();
  services::ApiClient& client = *connection.client;
  sign_in(client, *connection.auth);
  const Ids ids = organisation_and_project(client, args);
  output::debug_log(test_harness_log, "org_id={}, project_id={}", ids.org_id, ids.project_id);

  // The fixture is read and checked before anything is opened at the service.
  const std::vector<api::FixtureLine> events = load_fixture(args.fixture);
  output::debug_log(test_harness_log, "loaded {} fixture events", events.size());

  // This one id goes to the buffer, the session request and the result file, so the run carries
  // the same thread id in all three.
  const std::string thread_id = runtime::uuid_v4();
  runtime::Runtime& rt = context.runtime.get();
  const session::EventBufferHandle buffer = session::EventBufferHandle::spawn(rt, connection.client, ids.org_id);
  buffer.set_conversation_thread_id(thread_id);
  session::HookServiceParts parts{.org_id = ids.org_id, .handle_event = session::handle_hook, .event_buffer = buffer};
  std::unique_ptr<session::HookService> hooks = session::HookService::start(rt, std::move(parts));
  output::debug_log(test_harness_log, "hook service on port {}", hooks->port());

  api::SessionCreateRequest create;
  create.project_external_id = ids.project_id;
  create.trigger = "headless";
  create.cli_version = "0.2.3";
  create.thread_id = thread_id;
  create.is_resumed = false;
  const api::SessionCreateResponse started = services::create_session(client, ids.org_id, create);
  const std::string service_session_id = api::started_service_session_id(started);
  output::debug_log(test_harness_log, "session created: llm={}", service_session_id);
  // The buffer and the hook service were started without a session id; both receive it here,
  // before the first event is posted.
  buffer.set_service_session_id(service_session_id);
  hooks->set_service_session_id(service_session_id);
  // Blocks until the call has finished, so that no event is posted before the mode is set.
  rt.block_on(hooks->set_capture_mode(api::chosen_capture_mode(started)));

  const Clock::time_point start = Clock::now();
  // The clock starts after sign-in and session creation, so `timeout` covers the replay only. Its
  // limit of 1,073,741,824 s keeps the deadline within a 64-bit count of nanoseconds.
  const ReplayTarget target{.port = hooks->port(),
                            .secret = hooks->secret(),
                            .fast = args.fast,
                            .deadline = start + std::chrono::seconds(std::min<std::uint64_t>(args.timeout, 1u << 30))};
  std::optional<std::uint64_t> replayed;
  try {
    replayed = replay_events(events, target);
  } catch (const AppError& error) {
    context.terminal.err(fmt::format("[test-harness] replay error: {}\n", error.message()));
    // The session is ended before the error travels on; otherwise nothing here would close it at
    // the service.
    finalize(rt, buffer, client, ids.org_id, service_session_id, context.terminal);
    throw;
  }
  if (!replayed) {
    context.terminal.err(fmt::format("[test-harness] timeout after {}s\n", args.timeout));
    finalize(rt, buffer, client, ids.org_id, service_session_id, context.terminal);
    throw AppError::api(0, fmt::format("test harness timed out after {}s", args.timeout));
  }
  // Taken before finalize, so flushing and ending the session do not count towards elapsed_ms.
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  finalize(rt, buffer, client, ids.org_id, service_session_id, context.terminal);
  output::debug_log(test_harness_log, "done: {} events in {}ms", *replayed, elapsed.count());

  write_result(args.output, TestHarnessResult{.service_session_id = service_session_id,
                                              .conversation_thread_id = thread_id,
                                              .events_processed = *replayed,
                                              .elapsed_ms = static_cast<std::uint64_t>(elapsed.count())});
  output::debug_log(test_harness_log, "output written to {}", args.output);
  // Reached only on success; on the throwing paths the unique_ptr destroys the hook service
  // instead.
  hooks->stop();
}

}  // namespace vantrel::commands::internal::test_harness

namespace vantrel::commands::internal {

void run_test_harness(const InternalTestHarness& args, CommandContext& context) {
  test_harness::run(args, context);
}

}  // namespace vantrel::commands::internal
