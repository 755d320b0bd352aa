// The session and observability endpoints against the fake service.

#include "services/client/session_endpoints.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/runtime.hpp"
#include "services/client/api_url.hpp"
#include "services/client/artifact_endpoints.hpp"
#include "services/client/resource_endpoints.hpp"
#include "support/fake_service.hpp"

namespace vantrel::services {
namespace {

namespace api = types::api;
using Kind = AppError::Kind;
using vantrel::testing::FakeService;

// The debug lines a client wrote, safe to read while a background task still logs.
class CapturedLog {
 public:
  DebugSink sink() {
    return [this](std::string_view component, std::string_view message) {
      std::lock_guard lock(mutex_);
      lines_.push_back(std::string(component) + " " + std::string(message));
      changed_.notify_all();
    };
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Waits until a line beginning with `prefix` was written; false after 10 s.
  bool wait_for_line_starting(std::string_view prefix) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
      for (const std::string& line : lines_) {
        if (line.starts_with(prefix)) return true;
      }
      return false;
    });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

class SessionEndpoints : public ::testing::Test {
 protected:
  SessionEndpoints() {
    ApiClientOptions options;
    options.base_url = fake.url();
    options.debug_log = log.sink();
    client = ApiClient::create(std::move(options));
    client->set_token("tok");
  }

  // The one request the fake received.
  vantrel::testing::CapturedRequest only_request() const {
    auto requests = fake.requests();
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? vantrel::testing::CapturedRequest{} : requests.front();
  }

  template <class F>
  AppError failure_of(F call) {
    try {
      call();
    } catch (const AppError& error) {
      return error;
    }
    ADD_FAILURE() << "the call succeeded";
    return AppError::other("no failure");
  }

  FakeService fake;
  CapturedLog log;
  std::shared_ptr<ApiClient> client;
};

TEST_F(SessionEndpoints, CreateSessionSendsTheBodyAndReadsEitherShape) {
  fake.on("POST", "/api/v1/o1/sessions")
      .reply(201, R"({"data":{"id":"s1"},"meta":{"telemetry_settings":{"capture_mode":"full"}}})");
  api::SessionCreateRequest body;
  body.project_external_id = "p1";
  api::SessionCreateResponse answer = create_session(*client, "o1", body);

  EXPECT_EQ(api::started_service_session_id(answer), "s1");
  EXPECT_EQ(api::chosen_capture_mode(answer), "full");
  auto request = only_request();
  EXPECT_EQ(request.body, R"({"project_external_id":"p1","is_resumed":false})");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.header("Authorization"), "Bearer tok");
}

TEST_F(SessionEndpoints, CreateSessionNeverSendsRemoteCredentials) {
  fake.on("POST", "/api/v1/o1/sessions").reply(200, R"({"session":{"id":"s1"}})");
  api::SessionCreateRequest body;
  body.project_external_id = "p1";
  body.remote_url = "https://user:ghp_secret@git.example/org/repo.git";
  create_session(*client, "o1", body);
  EXPECT_EQ(only_request().json()["remote_url"], "https://git.example/org/repo.git");
}

TEST_F(SessionEndpoints, StartAnswerThatDoesNotReadIsTheClientsDecodeFailure) {
  fake.on("POST", "/api/v1/o1/sessions").reply(200, R"({"telemetry_settings":{"capture_mode":null}})");
  AppError error = failure_of([&] { create_session(*client, "o1", {"p1"}); });
  EXPECT_EQ(error.kind(), Kind::Other);
  EXPECT_EQ(error.message(),
            "Failed to decode API response: invalid type: null, expected a string at line 1 column 42");
}

TEST_F(SessionEndpoints, ListSessionsFormEncodesTheGivenFiltersInOrder) {
  fake.on("GET", "/api/v1/o1/sessions").reply(200, R"({"data":[{"id":"a"},{"id":"b"}]})");
  auto page = list_sessions(*client, "o1", 25, {.project_id = "p 1", .status = "active"});
  ASSERT_EQ(page.data.size(), 2u);
  EXPECT_EQ(only_request().target, "/api/v1/o1/sessions?per_page=25&project_id=p+1&status=active");

  fake.clear_requests();
  list_sessions(*client, "o1", 25);
  EXPECT_EQ(only_request().target, "/api/v1/o1/sessions?per_page=25");

  fake.clear_requests();
  list_sessions(*client, "o1", 5, {"p", "u&1", "done", "2026-01-01T00:00:00Z"});
  EXPECT_EQ(
      only_request().target,
      "/api/v1/o1/sessions?per_page=5&project_id=p&user_id=u%261&status=done&started_after=2026-01-01T00%3A00%3A00Z");
}

TEST_F(SessionEndpoints, EndSessionReadsTheSessionFromDataOrTheWholeAnswer) {
  api::SessionEndRequest body;
  body.outcome = "success";
  fake.on("POST", "/api/v1/o1/sessions/s1/end").reply(200, R"({"data":{"id":"s1","outcome":"success"}})");
  EXPECT_EQ(end_session(*client, "o1", "s1", body).outcome, "success");
  EXPECT_EQ(only_request().body, R"({"outcome":"success"})");

  fake.on("POST", "/api/v1/o1/sessions/s1/end").reply(200, R"({"id":"s1"})");
  EXPECT_EQ(end_session(*client, "o1", "s1", body).id, "s1");

  fake.on("POST", "/api/v1/o1/sessions/s1/end").reply(200, R"({"data":{}})");
  AppError error = failure_of([&] { end_session(*client, "o1", "s1", body); });
  EXPECT_EQ(error.kind(), Kind::Api);
  EXPECT_EQ(error.status(), 0);
  EXPECT_EQ(error.message(), "API error (0): Failed to parse session response: missing field `id`");
}

TEST_F(SessionEndpoints, UpdateSessionPatchesAndAnswersThatAreNotJsonFailInTheClient) {
  fake.on("PATCH", "/api/v1/o1/sessions/s%2F1").reply(200, R"({"data":{"id":"s/1","turns":3}})");
  EXPECT_EQ(update_session(*client, "o1", "s/1", {}).turns, 3u);
  EXPECT_EQ(only_request().body, "{}");

  fake.on("PATCH", "/api/v1/o1/sessions/s%2F1").reply(200, "not json");
  AppError error = failure_of([&] { update_session(*client, "o1", "s/1", {}); });
  EXPECT_EQ(error.kind(), Kind::Other);
  EXPECT_EQ(error.message(), "Failed to decode API response: expected ident at line 1 column 2");
}

TEST_F(SessionEndpoints, ServiceErrorsGoThroughTheClientsMapping) {
  fake.on("POST", "/api/v1/o1/sessions/s1/end").reply_error(404, "Session not found");
  AppError error = failure_of([&] { end_session(*client, "o1", "s1", {}); });
  EXPECT_EQ(error.message(), "API error (404): Session not found");
}

TEST_F(SessionEndpoints, ImportAndShares) {
  fake.on("POST", "/api/v1/o1/sessions/import")
      .reply(200, R"({"data":{"imported":1,"skipped":0,"errors":[{"index":1,"error":"bad"}]}})");
  auto imported = import_sessions(*client, "o1", {"p1", {}});
  EXPECT_EQ(imported.data.imported, 1u);
  EXPECT_EQ(api::import_error_label(imported.data.errors.at(0)), "#1");
  EXPECT_EQ(only_request().body, R"({"project_external_id":"p1","conversations":[]})");

  fake.clear_requests();
  fake.on("GET", "/api/v1/o1/sessions/s1/shares").reply(200, R"({"data":[{"id":"sh1","is_active":false}]})");
  auto shares = list_shares(*client, "o1", "s1");
  EXPECT_EQ(api::share_state(shares.data.at(0)), api::ShareState::Expired);
  EXPECT_EQ(only_request().method, "GET");
}

TEST_F(SessionEndpoints, UpdateSubagentLogsWhatItSendsAndReturnsTheEnvelopeData) {
  fake.on("PATCH", "/api/v1/o1/observability/sessions/s1/subagents/sub1")
      .reply(200, R"({"data":{"external_id":"x1"},"meta":{"ignored":true}})");
  EXPECT_EQ(update_subagent(*client, "o1", "s1", "sub1", {}).external_id, "x1");
  EXPECT_EQ(only_request().body, "{}");
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"API updating subagent sub1 in session s1 (summary=false, stop_reason=none)"});

  api::UpdateSubagentRequest body;
  body.summary = "did it";
  body.stop_reason = "end_turn";
  update_subagent(*client, "o1", "s1", "sub1", body);
  EXPECT_EQ(log.lines().back(), "API updating subagent sub1 in session s1 (summary=true, stop_reason=end_turn)");
}

TEST_F(SessionEndpoints, UpdateSubagentAnswerThatDoesNotDecodeIsANetworkFailure) {
  fake.on("PATCH", "/api/v1/o1/observability/sessions/s1/subagents/sub1").reply(200, R"({"external_id":"x1"})");
  AppError error = failure_of([&] { update_subagent(*client, "o1", "s1", "sub1", {}); });
  EXPECT_EQ(error.kind(), Kind::Network);
  EXPECT_EQ(error.message(), "Network error: error decoding response body: missing field `data` at line 1 column 20");
}

TEST_F(SessionEndpoints, HookEventsGoAsOneBatchAndAnUnwritableEventIsLeftOutAndLogged) {
  client->set_token("tok");
  fake.on("POST", "/api/v1/o%201/observability/sessions/s%2F1/events")
      .reply(200, R"({"data":{"accepted":true,"items_stored":2,"sessions_created":["n1","n2"]}})");
  api::SendHookEventsRequest body{"b-1",
                                  {{"Stop", "2026-01-02T03:04:05+00:00", nlohmann::json{{"b", 1}, {"a", 2}}},
                                   {"Broken", std::nullopt, nlohmann::json::array()},
                                   {"SessionEnd", std::nullopt, nullptr}},
                                  "agent",
                                  "thread",
                                  std::nullopt};
  const api::SendHookEventsResponse answer = send_hook_events(*client, "o 1", "s/1", body);
  EXPECT_EQ(answer.items_stored, 2u);
  EXPECT_EQ(api::new_service_session_id(answer), "n2");
  const auto request = only_request();
  EXPECT_EQ(request.header("Authorization"), "Bearer tok");
  EXPECT_EQ(request.body,
            R"({"batch_id":"b-1","events":[{"event_type":"Stop","a":2,"b":1,"timestamp":"2026-01-02T03:04:05+00:00"},)"
            R"({"event_type":"SessionEnd"}],"claude_session_id":"agent","conversation_thread_id":"thread"})");
  EXPECT_EQ(log.lines().front(),
            "ERROR [API] event 1 (Broken) of batch b-1 left out: can only flatten structs and maps (got a sequence)");

  fake.on("POST", "/api/v1/o%201/observability/sessions/s%2F1/events").reply_error(422, "no");
  EXPECT_EQ(failure_of([&] { send_hook_events(*client, "o 1", "s/1", body); }).status(), 422);
}

// Redaction is a property of the way out: every endpoint that carries what the agent or the model
// wrote sends it redacted, whoever built the body, and the body stays JSON.
TEST_F(SessionEndpoints, EveryAgentTextEndpointSendsItsBodyRedacted) {
  const std::string planted =
      "export GH_TOKEN=\"p1anted-1\" && mysql --password='p1anted-2' "
      "-----BEGIN PRIVATE KEY-----\nMIIp1anted-3\n-----END PRIVATE KEY-----";
  const std::string row = nlohmann::json{{"raw_jsonl", nlohmann::json{{"command", planted}}.dump()}}.dump();
  fake.on("POST", "/api/v1/o1/sessions").reply(200, R"({"data":{"id":"s1"}})");
  fake.on("POST", "/api/v1/o1/sessions/s1/end").reply(200, R"({"data":{"id":"s1"}})");
  fake.on("PATCH", "/api/v1/o1/sessions/s1").reply(200, R"({"data":{"id":"s1"}})");
  fake.on("POST", "/api/v1/o1/sessions/import").reply(200, R"({"data":{"imported":1,"skipped":0}})");
  fake.on("PATCH", "/api/v1/o1/observability/sessions/s1/subagents/a1").reply(200, R"({"data":{}})");
  fake.on("POST", "/api/v1/o1/observability/sessions/s1/transcript").reply(200, "{}");
  fake.on("POST", "/api/v1/o1/observability/sessions/s1/plans").reply(200, "{}");
  fake.on("POST", "/api/v1/o1/observability/sessions/s1/gateway_requests").reply(200, "{}");
  fake.on("POST", "/api/v1/o1/projects/p1/artifacts/context").reply(200, R"({"results":[]})");

  api::SessionCreateRequest create;
  create.project_external_id = "p1";
  create.initial_prompt = planted;
  create_session(*client, "o1", create);
  api::SessionEndRequest end;
  end.summary = planted;
  end.short_summary = planted;
  end_session(*client, "o1", "s1", end);
  api::SessionUpdateRequest update;
  update.summary = planted;
  update_session(*client, "o1", "s1", update);
  api::ImportSessionsRequest import;
  import.project_external_id = "p1";
  import.conversations.push_back({});
  import.conversations.back().initial_prompt = planted;
  import_sessions(*client, "o1", import);
  api::UpdateSubagentRequest subagent;
  subagent.summary = planted;
  update_subagent(*client, "o1", "s1", "a1", subagent);
  send_transcript(*client, "o1", "s1",
                  nlohmann::json{{"turns", nlohmann::json::array({nlohmann::json::parse(row)})}}.dump(), 1, 0);
  client->post<nlohmann::json>("/o1/observability/sessions/s1/plans", nlohmann::json{{"content", planted}}.dump());
  ApiRequest gateway = client->request("POST", "/o1/observability/sessions/s1/gateway_requests");
  gateway.http.body = nlohmann::json{{"requests", {{{"request_body", planted}}}}}.dump();
  client->fetch(client->authorize(gateway));
  get_artifact_context(*client, "o1", "p1", planted, 5);

  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 9u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.body.find("p1anted"), std::string::npos) << request.path << ": " << request.body;
    EXPECT_FALSE(nlohmann::json::parse(request.body, nullptr, false).is_discarded()) << request.path;
  }
  const nlohmann::json transcript = requests[5].json();
  const std::string raw = transcript["turns"][0]["raw_jsonl"].get<std::string>();
  EXPECT_FALSE(nlohmann::json::parse(raw, nullptr, false).is_discarded()) << raw;
}

// The tool server's requests carry the agent's text in query strings (the stacks of a conventions
// look-up) and in bodies (a search): both go out redacted, whatever the endpoint; a query value
// holding nothing secret is sent byte for byte as it was encoded.
TEST_F(SessionEndpoints, QueryValuesAndSearchesGoOutRedacted) {
  const std::string token = "ghp_" + std::string(36, 'P');
  const std::string planted_password = "password=p1anted-1";
  fake.on("GET", "/api/v1/o1/playbooks/for_sync").reply(200, "{}");
  fake.on("GET", "/api/v1/o1/repos/lookup").reply(200, R"({"data":null})");
  fake.on("POST", "/api/v1/o1/artifacts/search").reply(200, R"({"results":[]})");

  client->get<nlohmann::json>(api_path({"o1", "playbooks", "for_sync"}, {{"stacks[]", "c++ & \"more\""},
                                                                         {"stacks[]", "rails " + token},
                                                                         {"stacks[]", planted_password},
                                                                         {"format", "concise"}}));
  client->get<nlohmann::json>(
      api_path({"o1", "repos", "lookup"}, {{"remote_url", "https://x:" + token + "@github.com/acme/web.git"}}));
  search_artifacts(*client, "o1", nlohmann::json{{"query", "why does " + token + " fail"}, {"limit", 10}});
  client->get<nlohmann::json>(api_path({"o1", "playbooks", "for_sync"}, {{"stacks[]", "c++ & \"more\""}}));

  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 4u);
  for (const auto& request : requests) {
    for (const std::string& secret : {std::string("PPPPPPPP"), std::string("p1anted")}) {
      EXPECT_EQ(request.target.find(secret), std::string::npos) << request.target;
      EXPECT_EQ(request.body.find(secret), std::string::npos) << request.body;
    }
  }
  EXPECT_EQ(requests[0].target,
            "/api/v1/o1/playbooks/for_sync?stacks%5B%5D=c%2B%2B+%26+%22more%22&stacks%5B%5D=rails+%5BREDACTED_GITHUB%5D"
            "&stacks%5B%5D=password%3D%5BREDACTED%5D&format=concise");
  EXPECT_EQ(requests[1].query_param("remote_url"), "https://x:[REDACTED_GITHUB]@github.com/acme/web.git");
  EXPECT_EQ(requests[2].json()["query"], "why does [REDACTED_GITHUB] fail");
  EXPECT_EQ(requests[3].target, "/api/v1/o1/playbooks/for_sync?stacks%5B%5D=c%2B%2B+%26+%22more%22")
      << "nothing secret: sent as encoded";
}

// Other endpoints send what their callers wrote: a team resource is the user's own text.
TEST_F(SessionEndpoints, BodiesOfOtherEndpointsAreSentAsWritten) {
  fake.on("POST", "/api/v1/o1/resources/import").reply(200, "{}");
  import_resources(*client, "o1", "doc", "password=example");
  EXPECT_EQ(only_request().json()["content"], "password=example");
}

TEST_F(SessionEndpoints, ConventionOverrideLogsAroundItsRequest) {
  fake.on("POST", "/api/v1/o1/observability/convention_overrides")
      .reply(201, R"({"data":{"id":"ov1","outcome":"pending"}})");
  api::ConventionOverrideRequest body{"c1", {}, {}, "tabs", {}, "why", "pending", "s\"1"};
  EXPECT_EQ(log_convention_override(*client, "o1", body).id, "ov1");
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             R"(API logging convention override: convention=c1, proposed=tabs, session=Some("s\"1"))",
                             "API convention override logged: id=ov1"}));

  fake.on("POST", "/api/v1/o1/observability/convention_overrides").reply(200, R"({"data":{}})");
  EXPECT_EQ(failure_of([&] { log_convention_override(*client, "o1", body); }).kind(), Kind::Network);
}

TEST_F(SessionEndpoints, SpawnedConventionOverrideDoesNotHoldUpItsCaller) {
  // The fake does not answer until the caller has got control back; a caller that waited for the
  // request would only get it back when the wait below gives up.
  std::mutex mutex;
  std::condition_variable returned_changed;
  bool caller_returned = false;
  std::atomic<bool> answer_waited_in_vain{false};
  fake.on_request([&](const vantrel::testing::CapturedRequest&) {
    std::unique_lock lock(mutex);
    if (!returned_changed.wait_for(lock, std::chrono::seconds(5), [&] { return caller_returned; })) {
      answer_waited_in_vain = true;
    }
  });
  fake.on("POST", "/api/v1/o1/observability/convention_overrides").reply_error(500, "boom");

  runtime::Runtime runtime;
  spawn_log_convention_override(runtime, client, "o1", {"c1", "tabs", std::nullopt, "team prefers"});
  {
    std::lock_guard lock(mutex);
    caller_returned = true;
  }
  returned_changed.notify_all();

  ASSERT_TRUE(log.wait_for_line_starting("ERROR [CONVENTION] failed to log violation:"));
  runtime.stop();
  fake.on_request({});
  EXPECT_FALSE(answer_waited_in_vain);
  EXPECT_EQ(only_request().body,
            R"({"convention_id":"c1","proposed_value":"tabs","override_reason":"team prefers","outcome":"pending"})");
  std::vector<std::string> lines = log.lines();
  EXPECT_EQ(lines.front(), "API logging convention override: convention=c1, proposed=tabs, session=None");
  EXPECT_EQ(lines.back(), "ERROR [CONVENTION] failed to log violation: vantrel is temporarily unavailable");
}

TEST_F(SessionEndpoints, SpawnedConventionOverrideLogsItsSuccess) {
  fake.on("POST", "/api/v1/o1/observability/convention_overrides").reply(200, R"({"data":{"id":"ov9"}})");
  runtime::Runtime runtime;
  spawn_log_convention_override(runtime, client, "o1", {"c1", "tabs", "s1", "why"});
  ASSERT_TRUE(log.wait_for_line_starting("CONVENTION violation logged successfully"));
  runtime.stop();
  EXPECT_EQ(log.lines().back(), "CONVENTION violation logged successfully: id=ov9");
  EXPECT_EQ(only_request().json()["session_id"], "s1");
}

}  // namespace
}  // namespace vantrel::services
