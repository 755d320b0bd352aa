#pragma once
// `vantrel internal test-harness`: plays the agent's part without running it. It replays a
// recorded sequence of hook events (a fixture of JSON lines {"event_type", "data", "delay_ms"})
// through a real hook endpoint and event buffer into a real service session, then ends the
// session and writes a small JSON result. The end-to-end proof of the hook road, and a tool for
// integration tests.
//
//   vantrel internal test-harness --fixture events.jsonl --output out/result.json --fast
//                                 --org-id o1 --project-id p1
//
// The fixture is read and checked before the service session is created, so a missing or
// faulty fixture leaves no session open. The replay runs under the --timeout limit (60 s by
// default), delays included; whatever its outcome, the buffer makes its last upload and the
// session is ended. Diagnostics go to the debug log under "TEST_HARNESS"; standard error gets
// the "[test-harness] …" lines.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_context.hpp"
#include "commands/internal/internal.hpp"
#include "json/json.hpp"
#include "runtime/runtime.hpp"
#include "services/client/api_client.hpp"
#include "session/event_buffer.hpp"
#include "types/api/fixture_line.hpp"

namespace vantrel::commands::internal::test_harness {

// The result file's record, written with two spaces per level and no final line feed.
struct TestHarnessResult {
  std::string service_session_id;  // empty when the service's answer named no session
  std::string conversation_thread_id;
  std::uint64_t events_processed = 0;
  std::uint64_t elapsed_ms = 0;  // the replay's duration, whole milliseconds
};

constexpr auto describe(json::Tag<TestHarnessResult>) {
  using R = TestHarnessResult;
  return json::record("TestHarnessResult", json::required("llm_session_id", &R::service_session_id),
                      json::required("conversation_thread_id", &R::conversation_thread_id),
                      json::required("events_processed", &R::events_processed),
                      json::required("elapsed_ms", &R::elapsed_ms));
}

// The time limit of one hook request.
inline constexpr std::chrono::seconds hook_request_limit{30};

// Where the replay posts, and how.
struct ReplayTarget {
  std::uint16_t port = 0;
  std::string secret;
  bool fast = false;  // skip every delay_ms
  // The end of the time limit: a wait or a request still running then is cut short.
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

// Posts each event in file order to "http://127.0.0.1:{port}/hook" with X-Hook-Secret, after
// its delay unless `fast`. Gives the number accepted, or none when the deadline came first (the
// events sent until then stay sent). Throws the first failure: Network when a request cannot be
// sent, Api(status, "hook event {type} failed: {body}") for an answer outside 2xx.
std::optional<std::uint64_t> replay_events(const std::vector<types::api::FixtureLine>& events,
                                           const ReplayTarget& target);

// After every replay: the buffer's last upload, its counters, and the end of the service session
// ("success", "Test harness replay session", "test-harness", "exit", the counted prompts, tool
// uses and compactions). Never fails; each failure is a "[test-harness] …" line on `terminal`.
void finalize(runtime::Runtime& runtime, const session::EventBufferHandle& buffer, services::ApiClient& client,
              const std::string& org_id, const std::string& service_session_id, output::Terminal& terminal);

// The command.
void run(const InternalTestHarness& args, CommandContext& context);

}  // namespace vantrel::commands::internal::test_harness
