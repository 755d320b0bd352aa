// The receiver on the loopback server: answers, the body limit, other users, many exporters at
// once, hostile bodies, and the exporter environment.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "session/telemetry_handle.hpp"
#include "support/http_client.hpp"

namespace vantrel::session {
namespace {

using vantrel::testing::http_exchange_raw;
using vantrel::testing::http_request;
using vantrel::testing::TestHttpConnection;

// The file is read in binary mode, so its bytes reach the receiver unchanged. A fixture that
// cannot be opened gives an empty string and no error. An empty body is still answered with 200,
// so a missing fixture shows up in the state checks, not in the status checks.
std::string telemetry_fixture(std::string_view name) {
  std::ifstream in(std::string(VANTREL_TYPES_FIXTURES) + "/" + std::string(name), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

const runtime::HttpHeaders json_type{{"Content-Type", "application/json"}};

// No receiver runs here: telemetry_env takes the port from the handle, so a value set by hand is
// enough. The whole map is compared, so an additional variable fails the test just as a missing
// one does.
TEST(TelemetryEnv, ElevenVariablesForTheReceiversPort) {
  runtime::Runtime rt({.io_threads = 1, .blocking_threads = 1});
  TelemetryHandle handle = TelemetryHandle::create(rt);
  handle.port = 4318;
  const std::map<std::string, std::string> expected = {
      {"CLAUDE_CODE_ENABLE_TELEMETRY", "1"},
      {"OTEL_METRICS_EXPORTER", "otlp"},
      {"OTEL_LOGS_EXPORTER", "otlp"},
      {"OTEL_TRACES_EXPORTER", "otlp"},
      {"OTEL_LOG_USER_PROMPTS", "1"},
      {"OTEL_EXPORTER_OTLP_PROTOCOL", "http/json"},
      {"OTEL_EXPORTER_OTLP_METRICS_ENDPOINT", "http://127.0.0.1:4318/v1/metrics"},
      {"OTEL_EXPORTER_OTLP_LOGS_ENDPOINT", "http://127.0.0.1:4318/v1/logs"},
      {"OTEL_EXPORTER_OTLP_TRACES_ENDPOINT", "http://127.0.0.1:4318/v1/traces"},
      {"OTEL_METRIC_EXPORT_INTERVAL", "1000"},
      {"OTEL_LOGS_EXPORT_INTERVAL", "500"},
  };
  EXPECT_EQ(telemetry_env(handle), expected);
  // Port 80 is the default for http, yet it has to stay written out in the URL.
  handle.port = 80;
  EXPECT_EQ(telemetry_env(handle).at("OTEL_EXPORTER_OTLP_TRACES_ENDPOINT"), "http://127.0.0.1:80/v1/traces");
  EXPECT_FALSE(handle.forwarder);
}

// Gives each test its own runtime, state and running receiver. start_telemetry_receiver puts the
// port it listens on into the handle, and the tests read it from there.
class Receiver : public ::testing::Test {
 protected:
  void SetUp() override { receiver = start_telemetry_receiver(rt, handle); }
  TelemetryState state() const { return handle.state->snapshot(); }

  // The order of the members matters: they are destroyed from the last to the first, so the
  // receiver and the handle go while the runtime they were made with still exists.
  runtime::Runtime rt{{.io_threads = 2, .blocking_threads = 1}};
  TelemetryHandle handle = TelemetryHandle::create(rt);
  std::shared_ptr<ReceiverState> receiver;
};

TEST_F(Receiver, AnswersEveryReadableBodyWithAnEmpty200) {
  // A port of 0 would mean that nothing listens, so the test stops here instead of failing on each
  // request.
  ASSERT_NE(handle.port, 0);
  struct Case {
    std::string_view path;
    std::string body;
  };
  // The order of the cases matters. The three unreadable bodies come after the fixtures, so the
  // checks below also show that they leave the collected totals alone, and the binary trace comes
  // last because last_event is expected to name it.
  for (const Case& c : {Case{"/v1/metrics", telemetry_fixture("otlp_v1_metrics.json")},
                        Case{"/v1/logs", telemetry_fixture("otlp_v1_logs.json")},
                        Case{"/v1/traces", telemetry_fixture("otlp_v1_traces.json")}, Case{"/v1/metrics", "not json"},
                        Case{"/v1/logs", ""}, Case{"/v1/traces", "\x0a\x03\x12\x01\xff"}}) {
    auto response = http_request(handle.port, "POST", c.path, c.body, json_type);
    EXPECT_EQ(response.status, 200) << c.path;
    EXPECT_EQ(response.body, "") << c.path;
  }
  TelemetryState s = state();
  EXPECT_EQ(s.last_event, "trace (binary)");
  EXPECT_EQ(s.input_tokens, 960u);
  EXPECT_TRUE(s.metrics_authoritative);
  EXPECT_EQ(s.agent_session_id, "dfa52cb3-c142-45d1-8515-2d8741c03314");
}

TEST_F(Receiver, BodyLimitMethodsAndPaths) {
  // The limit is inclusive: a body of exactly otlp_body_limit bytes passes, and one more space
  // gets 413. Blanks are no JSON document, so the 200 depends on the length alone.
  const std::string at_limit(otlp_body_limit, ' ');
  EXPECT_EQ(http_request(handle.port, "POST", "/v1/metrics", at_limit).status, 200);
  auto refused = http_request(handle.port, "POST", "/v1/traces", at_limit + " ");
  EXPECT_EQ(refused.status, 413);
  EXPECT_EQ(refused.body, "Failed to buffer the request body: length limit exceeded");
  // A chunked body is refused as soon as it passes the limit.
  std::string chunked = "POST /v1/logs HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Each chunk is 0x100000 bytes, so three make 3 MiB, which has to stay above otlp_body_limit.
  // The closing chunk of size zero is never sent, so the answer cannot come from reaching the end
  // of the body.
  for (int i = 0; i < 3; ++i) chunked += "100000\r\n" + std::string(0x100000, ' ') + "\r\n";
  EXPECT_THAT(http_exchange_raw(handle.port, chunked), ::testing::StartsWith("HTTP/1.1 413"));
  EXPECT_FALSE(state().last_event);  // no handler ran

  // A known path with the wrong method gets 405 and the permitted method, while an unknown path
  // gets 404. A trailing slash makes a path unknown.
  auto get = http_request(handle.port, "GET", "/v1/metrics");
  EXPECT_EQ(get.status, 405);
  EXPECT_EQ(get.headers.get("Allow"), "POST");
  EXPECT_EQ(http_request(handle.port, "POST", "/v1/other", "{}").status, 404);
  EXPECT_EQ(http_request(handle.port, "POST", "/v1/metrics/", "{}").status, 404);
}

TEST_F(Receiver, HostileBodiesAreAnsweredAndChangeNothingHarmful) {
  // Deep nesting up to the limit: no stack overflow in either reader. Reading a million levels
  // takes long in an instrumented build on a busy machine, so the client waits longer for these.
  const auto post_deep = [&](std::string_view path, std::string_view body) {
    return TestHttpConnection(handle.port, std::chrono::minutes(2)).send("POST", path, body).status;
  };
  // Half the limit for the opening brackets and half for the closing ones, so that the body is as
  // deep as an accepted body can be.
  const std::size_t depth = otlp_body_limit / 2;
  const std::string nested = std::string(depth, '[') + std::string(depth, ']');
  for (std::string_view path : {"/v1/metrics", "/v1/logs", "/v1/traces"}) {
    EXPECT_EQ(post_deep(path, nested), 200) << path;
  }
  // Here the nesting sits in a member beside a valid resourceSpans, so the reader has to get past
  // it inside a trace document. Leaving out 20 levels frees 40 bytes, and the text around the
  // brackets takes 25, so the body stays within the limit.
  const std::string deep_member =
      R"({"resourceSpans":[],"x":)" + std::string(depth - 20, '[') + std::string(depth - 20, ']') + "}";
  EXPECT_EQ(post_deep("/v1/traces", deep_member), 200);
  // Invalid UTF-8 in a name: not JSON for the generic reader, protobuf for the trace reader.
  const std::string bad_utf8 =
      "{\"resourceMetrics\":[{\"scopeMetrics\":[{\"metrics\":[{\"name\":\"claude_code.session.count\xc3\x28\"}]}]}]}";
  EXPECT_EQ(http_request(handle.port, "POST", "/v1/metrics", bad_utf8).status, 200);
  EXPECT_EQ(state().sessions, 0u);
  EXPECT_EQ(http_request(handle.port, "POST", "/v1/traces",
                         "{\"resourceSpans\":[{\"scopeSpans\":[{\"spans\":[{"
                         "\"name\":\"\xff\"}]}]}]}")
                .status,
            200);
  EXPECT_EQ(state().last_event, "trace (binary)");
}

TEST_F(Receiver, TwentyExportersAtOnceLoseNothing) {
  const std::string body =
      R"({"resourceMetrics":[{"scopeMetrics":[{"metrics":[{"name":"claude_code.token.usage","sum":{)"
      R"("aggregationTemporality":1,"dataPoints":[{"asDouble":3,"attributes":[{"key":"type","value":)"
      R"({"stringValue":"input"}},{"key":"model","value":{"stringValue":"m"}}]}]}}]}]}]})";
  std::atomic<int> failures{0};
  std::vector<std::thread> exporters;
  for (int i = 0; i < 20; ++i) {
    exporters.emplace_back([&] {
      // An exception that leaves a thread's function ends the whole process, so it is counted as a
      // failure instead.
      try {
        TestHttpConnection connection(handle.port);
        for (int n = 0; n < 25; ++n) {
          if (connection.send("POST", "/v1/metrics", body, json_type).status != 200) ++failures;
        }
      } catch (const std::exception&) {
        ++failures;
      }
    });
  }
  for (std::thread& exporter : exporters) exporter.join();
  EXPECT_EQ(failures, 0);
  // Every post adds 3 input tokens, so 20 exporters with 25 posts each must give exactly 1500. A
  // lost update would make the sum smaller, and a post counted twice would make it larger.
  EXPECT_EQ(state().input_tokens, 20u * 25u * 3u);
}

TEST_F(Receiver, AHangingPeerDoesNotHoldUpTheOthersOrTheStop) {
  // Announces a body and never sends it.
  TestHttpConnection hanging(handle.port, std::chrono::seconds(30));
  // The exchange blocks until the connection ends or five seconds pass, so it needs a thread of
  // its own. How it ends does not matter here, and its error is dropped.
  std::thread silent([&] {
    try {
      http_exchange_raw(handle.port, "POST /v1/metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{",
                        std::chrono::seconds(5));
    } catch (const vantrel::testing::HttpClientError&) {
    }
  });
  EXPECT_EQ(http_request(handle.port, "POST", "/v1/logs", "{}").status, 200);
  const auto start = std::chrono::steady_clock::now();
  handle.shutdown.reset();  // stops: the silent peer is cut off after the grace period
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // The thread uses the fixture's handle and must be joined before it is destroyed.
  silent.join();
}

TEST(ReceiverPeers, AnotherUsersClientIsClosedUnanswered) {
  runtime::Runtime rt({.io_threads = 1, .blocking_threads = 1});
  TelemetryHandle handle = TelemetryHandle::create(rt);
  // The owner lookup is replaced by one that names a different user from the one running the test,
  // so no second account is needed.
  start_telemetry_receiver(
      rt, handle,
      {.client_owner = [](const runtime::TcpEndpoint&, const runtime::TcpEndpoint&) -> std::optional<uid_t> {
        return getuid() + 1;
      }});
  const std::string body = R"({"resourceLogs":[{"scopeLogs":[{"logRecords":[{"body":{"stringValue":"x"}}]}]}]})";
  const std::string answer =
      http_exchange_raw(handle.port, "POST /v1/logs HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: " +
                                         std::to_string(body.size()) + "\r\n\r\n" + body);
  EXPECT_EQ(answer, "");
  // The receiver is stopped before the state is read, so that a request still in progress cannot
  // set the event after the check.
  handle.shutdown.reset();
  EXPECT_FALSE(handle.state->snapshot().last_event);
}

}  // namespace
}  // namespace vantrel::session
