// The span forwarder: the endpoint check, the records' JSON, batching by size, by timer and at
// shutdown, upload failures, a full channel, and a real upload to a fake on 127.0.0.1.

#include "session/telemetry_forwarder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>

#include "session/otlp_receiver.hpp"
#include "session/telemetry_log_capture.hpp"
#include "support/fake_service.hpp"

namespace vantrel::session {
namespace {

using ::testing::Contains;
using testing::DebugLogCapture;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(ForwarderEndpoint, HttpsOrThisMachine) {
  struct Case {
    std::string_view endpoint;
    bool allowed;
  };
  for (const Case& c : {
           Case{"https://telemetry.example.com/v1/batch", true},
           Case{"http://127.0.0.1:4318/v1", true},
           Case{"http://127.9.8.7/", true},
           Case{"http://localhost:9/x", true},
           Case{"http://[::1]:80/x", true},
           Case{"http://example.com", false},
           Case{"http://128.0.0.1/", false},
           Case{"http://localhost.example.com/", false},
           Case{"http://[::2]/", false},
           Case{"http://0x7f.0.0.1/", false},
           Case{"HTTPS://example.com/", false},  // the check reads the text as written
           Case{"ftp://example.com/", false},
           Case{"localhost:80", false},  // a scheme "localhost", no host
           Case{"not a url", false},
           Case{"http:///path", false},
           Case{"http://user:pw@127.0.0.1/", true},
           Case{"http://loc%61lhost/", true},  // the name is read decoded
           Case{"http://LOCALHOST/", false},
           Case{"http://127.0.0.1/#f", false},  // a fragment is no endpoint
           Case{"http://127.0.0.1/a b", false},
           Case{"http://[::ffff:127.0.0.1]/", false},
           Case{"http://[::1%25lo]/", false},
           Case{"http://127.0.0.1.example.com/", false},  // a name, not the address
           Case{"http://127.0.0.1:80.example.com/", false},
       }) {
    EXPECT_EQ(forwarder_endpoint_allowed(c.endpoint), c.allowed) << c.endpoint;
  }
}

TEST(ForwarderRecords, JsonInDeclaredOrder) {
  const auto time =
      std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} + std::chrono::hours{9} + std::chrono::milliseconds{120};
  TelemetryEvent event{.name = "api_request", .severity = "INFO", .timestamp = time};
  event.attributes["zeta"] = 1;
  event.attributes["alpha"] = true;
  EXPECT_EQ(telemetry_json_text(event),
            R"({"name":"api_request","severity":"INFO","timestamp":"2026-03-01T09:00:00.120Z",)"
            R"("attributes":{"alpha":true,"zeta":1}})");
  event.body = "Span: x";
  EXPECT_THAT(telemetry_json_text(event), ::testing::HasSubstr(R"("severity":"INFO","body":"Span: x","timestamp")"));

  TelemetryMetric metric{.name = "llm.cost.usd",
                         .type = "gauge",
                         .value = 0.5,
                         .unit = "usd",
                         .timestamp = std::chrono::sys_days{std::chrono::year{2026} / 3 / 1}};
  EXPECT_EQ(telemetry_json_text(metric),
            R"({"name":"llm.cost.usd","type":"gauge","value":0.5,"unit":"usd","timestamp":"2026-03-01T00:00:00Z",)"
            R"("attributes":{}})");
  metric.unit.reset();
  metric.value = std::numeric_limits<double>::infinity();
  EXPECT_EQ(
      telemetry_json_text(metric),
      R"({"name":"llm.cost.usd","type":"gauge","value":null,"timestamp":"2026-03-01T00:00:00Z","attributes":{}})");

  ForwarderConfig config{.endpoint = "https://x", .token = "t", .agent_session_id = "a-1"};
  EXPECT_EQ(forwarder_batch_body({}, {}, config), R"({"metrics":[],"events":[],"agent_session_id":"a-1"})");
  config.agent_session_id.reset();
  config.project_id = "p";
  event.body = std::string("bad \xff byte");
  EXPECT_THAT(forwarder_batch_body({}, {event}, config), ::testing::HasSubstr("\"body\":\"bad \xEF\xBF\xBD byte\""));
  EXPECT_THAT(forwarder_batch_body({}, {event}, config), ::testing::EndsWith(R"(],"project_id":"p"})"));
}

// The whole body of an upload, byte for byte, as the telemetry endpoint has always received it:
// numbers (an exponent with a sign and at least two digits, 0.0001 written out, a whole float
// keeping ".0"), nested attributes in key order, escapes, and invalid UTF-8 in keys and values
// replaced by U+FFFD.
TEST(ForwarderRecords, BatchBodyBytes) {
  using std::chrono::nanoseconds;
  const auto day = std::chrono::sys_days{std::chrono::year{2026} / 3 / 1};
  auto metric = [&](nlohmann::json value, std::optional<std::string> unit, nanoseconds after) {
    return TelemetryMetric{.name = "m",
                           .type = "gauge",
                           .value = std::move(value),
                           .unit = std::move(unit),
                           .timestamp = std::chrono::time_point_cast<std::chrono::system_clock::duration>(day + after)};
  };
  std::vector<TelemetryMetric> metrics;
  for (double value : {1e16, 1e15, 123456789012345.6, 0.00001, 0.0001, 1e-7, 0.1 + 0.2, 3.0, -0.0, 1e300,
                       1.7976931348623157e308, 5e-324, 2.5e-308, -1234.5}) {
    metrics.push_back(metric(value, std::nullopt, nanoseconds{0}));
  }
  metrics.push_back(metric(std::numeric_limits<double>::quiet_NaN(), "usd", nanoseconds{1'000'000}));
  metrics.push_back(metric(-std::numeric_limits<double>::infinity(), std::nullopt, nanoseconds{1'500}));
  metrics.push_back(metric(18446744073709551615ull, std::nullopt, nanoseconds{123'456'789}));
  metrics.push_back(metric(-42, std::nullopt, nanoseconds{999'999'999}));
  metrics.push_back(metric("7", "1", nanoseconds{0}));
  metrics.push_back(metric(nlohmann::json::array({1.5, nullptr, true}), std::nullopt, nanoseconds{0}));
  metrics.back().attributes = nlohmann::json::array({1});  // not an object: written as {}
  metrics.front().attributes = {{"b", 1e21}, {"a", nlohmann::json{{"z", 0.00012}, {"y", nlohmann::json::array()}}}};

  TelemetryEvent plain{.name = "api_request", .severity = "INFO", .timestamp = metrics.front().timestamp};
  TelemetryEvent tricky = plain;
  tricky.name = std::string("q\"\\/\b\f\n\r\t\x01\x1f\x7f \xC3\xA9 \xF0\x9F\x98\x80 </script>");
  tricky.body = std::string("cut \xE2\x82 lone \x80 sur \xED\xA0\x80 over \xC0\x80 big \xF5 end \xF0\x9F");
  tricky.attributes = {{std::string("k\xFF"), std::string("v\xFE")}, {"n", nullptr}, {"o", nlohmann::json::object()}};
  ForwarderConfig config{.endpoint = "https://x", .token = "t", .agent_session_id = "a\"1", .project_id = "p"};

  EXPECT_EQ(
      forwarder_batch_body(metrics, {plain, tricky}, config),
      "{\"metrics\":[{\"name\":\"m\",\"type\":\"gauge\",\"value\":1e+16,\"timestamp\":\"2026-03-01T00:00:00Z\","
      "\"attributes\":{\"a\":{\"y\":[],\"z\":0.00012},\"b\":1e+21}},{\"name\":\"m\",\"type\":\"gauge\","
      "\"value\":1e+15,\"timestamp\":\"2026-03-01T00:00:00Z\",\"attributes\":{}},{\"name\":\"m\","
      "\"type\":\"gauge\",\"value\":123456789012345.6,\"timestamp\":\"2026-03-01T00:00:00Z\",\"attributes\":{"
      "}},{\"name\":\"m\",\"type\":\"gauge\",\"value\":1e-05,\"timestamp\":\"2026-03-01T00:00:00Z\","
      "\"attributes\":{}},{\"name\":\"m\",\"type\":\"gauge\",\"value\":0.0001,\"timestamp\":\"2026-03-01T00:00:00Z\","
      "\"attributes\":{}},{\"name\":\"m\",\"type\":\"gauge\",\"value\":1e-07,\"timestamp\":\"2026-03-01T00:00:00Z\","
      "\"attributes\":{}},{\"name\":\"m\",\"type\":\"gauge\",\"value\":0.30000000000000004,\"timestamp\":\"2026-03-"
      "01T00:00:00Z\","
      "\"attributes\":{}},{\"name\":\"m\",\"type\":\"gauge\",\"value\":3.0,\"timestamp\":\"2026-03-01T00:00:00Z\","
      "\"attributes\":{}},{\"name\":\"m\",\"type\":\"gauge\",\"value\":-0.0,\"timestamp\":\"2026-03-01T00:00:00Z\","
      "\"attributes\":{}},{\"name\":\"m\",\"type\":\"gauge\",\"value\":1e+300,\"timestamp\":\"2026-03-01T00:00:00Z\","
      "\"attributes\":{}},{\"name\":\"m\",\"type\":\"gauge\",\"value\":1.7976931348623157e+308,\"timestamp\":\"2026-03-"
      "01T00:00:00Z\","
      "\"attributes\":{}},{\"name\":\"m\",\"type\":\"gauge\",\"value\":5e-324,\"timestamp\":\"2026-03-01T00:00:00Z\","
      "\"attributes\":{}},{\"name\":\"m\",\"type\":\"gauge\",\"value\":2.5e-308,\"timestamp\":\"2026-03-01T00:00:00Z\","
      "\"attributes\":{}},{\"name\":\"m\",\"type\":\"gauge\",\"value\":-1234.5,\"timestamp\":\"2026-03-01T00:00:00Z\","
      "\"attributes\":{}},{\"name\":\"m\",\"type\":\"gauge\",\"value\":null,\"unit\":\"usd\",\"timestamp\":\"2026-03-"
      "01T00:00:00.001Z\","
      "\"attributes\":{}},{\"name\":\"m\",\"type\":\"gauge\",\"value\":null,\"timestamp\":\"2026-03-01T00:00:00."
      "000001500Z\","
      "\"attributes\":{}},{\"name\":\"m\",\"type\":\"gauge\",\"value\":18446744073709551615,\"timestamp\":\"2026-03-"
      "01T00:00:00.123456789Z\","
      "\"attributes\":{}},{\"name\":\"m\",\"type\":\"gauge\",\"value\":-42,\"timestamp\":\"2026-03-01T00:00:00."
      "999999999Z\","
      "\"attributes\":{}},{\"name\":\"m\",\"type\":\"gauge\",\"value\":\"7\",\"unit\":\"1\",\"timestamp\":\"2026-03-"
      "01T00:00:00Z\","
      "\"attributes\":{}},{\"name\":\"m\",\"type\":\"gauge\",\"value\":[1.5,null,true],\"timestamp\":\"2026-03-01T00:"
      "00:00Z\","
      "\"attributes\":{}}],\"events\":[{\"name\":\"api_request\",\"severity\":\"INFO\",\"timestamp\":\"2026-03-01T00:"
      "00:00Z\","
      "\"attributes\":{}},{\"name\":\"q\\\"\\\\/\\b\\f\\n\\r\\t\\u0001\\u001f\x7F \xC3\xA9 \xF0\x9F\x98\x80 "
      "</script>\","
      "\"severity\":\"INFO\",\"body\":\"cut \xEF\xBF\xBD lone \xEF\xBF\xBD sur \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD "
      "over \xEF\xBF\xBD\xEF\xBF\xBD big \xEF\xBF\xBD end \xEF\xBF\xBD\","
      "\"timestamp\":\"2026-03-01T00:00:00Z\",\"attributes\":{\"k\xEF\xBF\xBD\":\"v\xEF\xBF\xBD\","
      "\"n\":null,\"o\":{}}}],\"agent_session_id\":\"a\\\"1\",\"project_id\":\"p\"}");
}

TEST(ForwarderCreate, RefusedOrIncompleteConfigurationsMakeNoForwarder) {
  runtime::Runtime rt({.io_threads = 1, .blocking_threads = 1});
  DebugLogCapture log;
  std::atomic<int> posts{0};
  ForwarderPoster poster = [&](const std::string&, const std::string&, const std::string&) {
    ++posts;
    return ForwarderPost{.status = 200};
  };
  EXPECT_FALSE(SpanForwarder::create(rt, {.endpoint = "https://x", .token = ""}, poster));
  EXPECT_FALSE(SpanForwarder::create(rt, {.endpoint = "", .token = "secret-token"}, poster));
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(SpanForwarder::create(rt, {.endpoint = "http://example.com", .token = "secret-token"}, poster));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[otel-forwarder] Refusing to forward telemetry: endpoint must use HTTPS (got: http://example.com)\n");
  EXPECT_EQ(posts, 0);
  const std::vector<std::string> records = log.records();
  EXPECT_THAT(records,
              ElementsAre("[TELEMETRY] creating forwarder: endpoint=https://x token=empty",
                          "[FORWARDER] NOT created: missing endpoint or token",
                          "[TELEMETRY] creating forwarder: endpoint=empty token=present",
                          "[FORWARDER] NOT created: missing endpoint or token",
                          "[TELEMETRY] creating forwarder: endpoint=http://example.com token=present",
                          "[ERROR] [FORWARDER] NOT created: endpoint must use HTTPS (got: http://example.com)"));
  for (const std::string& record : records) EXPECT_THAT(record, ::testing::Not(::testing::HasSubstr("secret-token")));
}

// Records every post; can hold the uploads back until released.
class RecordingPoster {
 public:
  ForwarderPoster poster() {
    return [this](const std::string& url, const std::string& token, const std::string& body) {
      std::unique_lock lock(mutex_);
      posts_.push_back({url, token, nlohmann::json::parse(body)});
      changed_.notify_all();
      changed_.wait(lock, [&] { return !held_; });
      return ForwarderPost{.status = status_, .body = answer_};
    };
  }
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  void answer(std::uint16_t status, std::string body) {
    std::lock_guard lock(mutex_);
    status_ = status;
    answer_ = std::move(body);
  }
  // Waits up to 10 s for at least `count` posts.
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return posts_.size() >= count; });
  }
  struct Post {
    std::string url;
    std::string token;
    nlohmann::json body;
  };
  std::vector<Post> posts() {
    std::lock_guard lock(mutex_);
    return posts_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Post> posts_;
  bool held_ = false;
  std::uint16_t status_ = 200;
  std::string answer_;
};

TelemetryMetric metric(int n) {
  return TelemetryMetric{.name = "m" + std::to_string(n), .type = "counter", .value = n};
}

const ForwarderTiming slow_timer{.flush_interval = std::chrono::hours(1)};

// Waits up to 10 s for the condition.
bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool logged(const DebugLogCapture& log, std::string_view record) {
  const std::vector<std::string> records = log.records();
  return std::find(records.begin(), records.end(), record) != records.end();
}

// The task's first tick comes at once; waiting past it keeps records from being swept into it.
void wait_for_start(const DebugLogCapture& log) {
  ASSERT_TRUE(eventually([&] {
    for (const std::string& record : log.records()) {
      if (record.starts_with("[FORWARDER] task started")) return true;
    }
    return false;
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

TEST(SpanForwarder, AFullBufferIsSentAtOnceAndTheRestAtShutdown) {
  runtime::Runtime rt({.io_threads = 2, .blocking_threads = 1});
  DebugLogCapture log;
  RecordingPoster recorder;
  auto forwarder = SpanForwarder::create(
      rt, {.endpoint = "http://127.0.0.1:9/batch", .token = "tok", .agent_session_id = "agent-1", .project_id = "p-1"},
      recorder.poster(), slow_timer);
  ASSERT_TRUE(forwarder);
  wait_for_start(log);
  std::optional<ForwarderSender> sender = forwarder->sender();
  forward_event(sender, TelemetryEvent{.name = "e", .severity = "INFO"});
  for (int i = 0; i < 499; ++i) forward_metric(sender, metric(i));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_THAT(recorder.posts(), IsEmpty());  // 499 metrics wait for the timer
  forward_metric(sender, metric(499));
  ASSERT_TRUE(recorder.wait_for(1));
  RecordingPoster::Post first = recorder.posts().at(0);
  EXPECT_EQ(first.url, "http://127.0.0.1:9/batch");
  EXPECT_EQ(first.token, "tok");
  EXPECT_EQ(first.body["metrics"].size(), 500u);
  EXPECT_EQ(first.body["metrics"][499]["name"], "m499");
  EXPECT_EQ(first.body["events"].size(), 1u);
  EXPECT_EQ(first.body["agent_session_id"], "agent-1");
  EXPECT_EQ(first.body["project_id"], "p-1");

  forward_metric(sender, metric(1000));
  ASSERT_TRUE(forwarder->shutdown_and_wait(std::chrono::seconds(10)));
  ASSERT_EQ(recorder.posts().size(), 2u);
  EXPECT_EQ(recorder.posts()[1].body["metrics"].size(), 1u);
  EXPECT_TRUE(recorder.posts()[1].body["events"].empty());
  EXPECT_THAT(log.records(), Contains("[FORWARDER] shutdown complete: 2 total batches sent"));

  // After the end the channel is closed.
  forward_metric(sender, metric(1));
  EXPECT_THAT(log.records(), Contains("[ERROR] [telemetry] Channel full, dropped metric: Closed(..)"));
}

TEST(SpanForwarder, TimerTicksFailuresAndAFullChannel) {
  runtime::Runtime rt({.io_threads = 2, .blocking_threads = 1});
  DebugLogCapture log;
  RecordingPoster recorder;
  recorder.answer(500, "boom \"down\"");
  auto forwarder = SpanForwarder::create(rt, {.endpoint = "https://example.invalid/b", .token = "tok"},
                                         recorder.poster(), {.flush_interval = std::chrono::milliseconds(200)});
  ASSERT_TRUE(forwarder);
  std::optional<ForwarderSender> sender = forwarder->sender();
  forward_metric(sender, metric(1));
  ASSERT_TRUE(recorder.wait_for(1));  // the tick sends it
  EXPECT_TRUE(eventually([&] {
    return logged(log,
                  "[ERROR] [TELEMETRY] API returned status 500 Internal Server Error: Some(\"boom \\\"down\\\"\")");
  }));

  // While an upload hangs nothing is received: the channel fills at 1,000 and drops the rest.
  recorder.answer(200, "");
  recorder.hold();
  forward_metric(sender, metric(2));
  ASSERT_TRUE(recorder.wait_for(2));
  EXPECT_EQ(recorder.posts()[1].body["metrics"].size(), 1u);  // the failed batch is not retried
  for (int i = 0; i < 1000; ++i) forward_event(sender, TelemetryEvent{.name = "e" + std::to_string(i)});
  forward_event(sender, TelemetryEvent{.name = "dropped"});
  EXPECT_THAT(log.records(), Contains("[ERROR] [telemetry] Channel full, dropped event: Full(..)"));
  recorder.release();
  ASSERT_TRUE(forwarder->shutdown_and_wait(std::chrono::seconds(10)));
  std::size_t events = 0;
  for (const auto& post : recorder.posts()) events += post.body["events"].size();
  EXPECT_EQ(events, 1000u);
}

TEST(SpanForwarder, ShutdownWithNothingBufferedSendsNothing) {
  runtime::Runtime rt({.io_threads = 1, .blocking_threads = 1});
  DebugLogCapture log;
  RecordingPoster recorder;
  auto forwarder =
      SpanForwarder::create(rt, {.endpoint = "http://localhost:1/", .token = "tok"}, recorder.poster(), slow_timer);
  ASSERT_TRUE(forwarder->shutdown_and_wait(std::chrono::seconds(10)));
  EXPECT_THAT(recorder.posts(), IsEmpty());
  EXPECT_THAT(log.records(), Contains("[FORWARDER] shutdown complete: 1 total batches sent"));
  EXPECT_THAT(log.records(), Contains("[FORWARDER] task started: endpoint=http://localhost:1/ session_id=none "
                                      "flush_interval=3600s max_buffer=500"));
}

// The whole road: spans posted to the receiver become events and metrics, and a batch reaches a
// fake on 127.0.0.1 over HTTP with the bearer token, within the 5 s timer.
TEST(SpanForwarder, UploadsToAFakeWithTheBearerToken) {
  runtime::Runtime rt({.io_threads = 2, .blocking_threads = 2});
  vantrel::testing::FakeService fake;
  fake.on("POST", "/telemetry").reply(202, "");
  auto forwarder = SpanForwarder::create(
      rt, {.endpoint = fake.url() + "/telemetry", .token = "bearer-123", .agent_session_id = "agent-9"});
  ASSERT_TRUE(forwarder);
  ReceiverState receiver(std::make_shared<SharedTelemetry>(), forwarder->sender());
  handle_traces_with_forwarding(
      receiver,
      R"({"resourceSpans":[{"scopeSpans":[{"spans":[{"name":"claude_code.llm_request","attributes":[)"
      R"({"key":"gen_ai.usage.input_tokens","value":{"intValue":100}},{"key":"flag","value":{"boolValue":true}},)"
      R"({"key":"gen_ai.usage.output_tokens","value":{"intValue":"20"}}]},{"attributes":[]}]}]}]})");
  // The records arrive at the timer's next tick, in one batch or, when the task's first tick came
  // between them, two.
  const auto gathered = [&] {
    nlohmann::json batch = {{"metrics", nlohmann::json::array()}, {"events", nlohmann::json::array()}};
    for (const auto& request : fake.requests()) {
      EXPECT_EQ(request.header("Authorization"), "Bearer bearer-123");
      EXPECT_EQ(request.header("Content-Type"), "application/json");
      nlohmann::json body = nlohmann::json::parse(request.body);
      EXPECT_EQ(body["agent_session_id"], "agent-9");
      for (auto& metric : body["metrics"]) batch["metrics"].push_back(metric);
      for (auto& event : body["events"]) batch["events"].push_back(event);
    }
    return batch;
  };
  ASSERT_TRUE(eventually([&] { return gathered()["metrics"].size() >= 4; }));
  nlohmann::json batch = gathered();
  ASSERT_EQ(batch["events"].size(), 1u);  // the span without a name makes no event
  EXPECT_EQ(batch["events"][0]["name"], "claude_code.llm_request");
  EXPECT_EQ(batch["events"][0]["body"], "Span: claude_code.llm_request");
  EXPECT_EQ(batch["events"][0]["attributes"],
            nlohmann::json({{"gen_ai.usage.input_tokens", 100}, {"gen_ai.usage.output_tokens", 20}}));
  // Both spans are followed by the running totals.
  ASSERT_EQ(batch["metrics"].size(), 4u);
  EXPECT_EQ(batch["metrics"][0]["name"], "llm.tokens.total");
  EXPECT_EQ(batch["metrics"][0]["value"], 120);
  EXPECT_EQ(batch["metrics"][1]["name"], "llm.cost.usd");
  EXPECT_DOUBLE_EQ(batch["metrics"][1]["value"].get<double>(), 100 / 1e6 * 3.0 + 20 / 1e6 * 15.0);
  EXPECT_TRUE(forwarder->shutdown_and_wait(std::chrono::seconds(10)));
}

TEST(SpanForwarder, MetricAndLogRecordsAreForwarded) {
  runtime::Runtime rt({.io_threads = 2, .blocking_threads = 1});
  RecordingPoster recorder;
  auto forwarder = SpanForwarder::create(rt, {.endpoint = "https://x/", .token = "t"}, recorder.poster(), slow_timer);
  ReceiverState receiver(std::make_shared<SharedTelemetry>(), forwarder->sender());
  handle_metrics(receiver, R"({"resourceMetrics":[{"scopeMetrics":[{"metrics":[
      {"name":"claude_code.cost.usage","unit":"USD","sum":{"aggregationTemporality":1,"dataPoints":[{"asDouble":0.5}]}},
      {"sum":{"dataPoints":[{"asInt":"42"}]}},
      {"name":"both","gauge":{"dataPoints":[{"asInt":7}]},"sum":{"dataPoints":[{"asDouble":1}]}},
      {"name":"empty","sum":{"dataPoints":[]}},
      {"name":"no value","sum":{"dataPoints":["x"]}}]}]}]})");
  handle_logs(receiver, R"({"resourceLogs":[{"scopeLogs":[{"logRecords":[
      {"severityText":"WARN","body":{"stringValue":"claude_code.api_request"},"attributes":[
        {"key":"event.name","value":{"stringValue":"api_request"}},
        {"key":"session.id","value":{"stringValue":"s-1"}},
        {"key":"ok","value":{"boolValue":true}},
        {"key":"n","value":{"intValue":"12x"}},
        {"key":"m","value":{"intValue":"-7"}},
        {"key":"inf","value":{"doubleValue":1.5}},
        {"value":{"stringValue":"no key"}},
        {"key":"novalue"},
        {"key":"arr","value":{"arrayValue":{}}}]},
      7]}]}]})");
  ASSERT_TRUE(forwarder->shutdown_and_wait(std::chrono::seconds(10)));
  // One batch at shutdown, or two when the task's first tick came in between.
  ASSERT_GE(recorder.posts().size(), 1u);
  nlohmann::json batch = {{"metrics", nlohmann::json::array()}, {"events", nlohmann::json::array()}};
  for (const auto& post : recorder.posts()) {
    for (const auto& metric : post.body["metrics"]) batch["metrics"].push_back(metric);
    for (const auto& event : post.body["events"]) batch["events"].push_back(event);
  }
  nlohmann::json expected_metrics = nlohmann::json::parse(R"([
      {"name":"claude_code.cost.usage","type":"counter","value":0.5,"unit":"USD"},
      {"name":"unknown","type":"counter","value":"42"},
      {"name":"both","type":"gauge","value":7},
      {"name":"no value","type":"counter","value":0}])");
  ASSERT_EQ(batch["metrics"].size(), expected_metrics.size());
  for (std::size_t i = 0; i < expected_metrics.size(); ++i) {
    nlohmann::json forwarded = batch["metrics"][i];
    EXPECT_EQ(forwarded["attributes"], nlohmann::json::object());
    forwarded.erase("attributes");
    forwarded.erase("timestamp");
    EXPECT_EQ(forwarded, expected_metrics[i]) << i;
  }
  ASSERT_EQ(batch["events"].size(), 2u);
  nlohmann::json event = batch["events"][0];
  EXPECT_EQ(event["name"], "api_request");
  EXPECT_EQ(event["severity"], "WARN");
  EXPECT_EQ(event["body"], "claude_code.api_request");
  EXPECT_EQ(event["attributes"], nlohmann::json({{"ok", true}, {"n", 0}, {"m", -7}, {"inf", 1.5}, {"", "no key"}}));
  EXPECT_EQ(batch["events"][1], nlohmann::json({{"name", "log"},
                                                {"severity", "INFO"},
                                                {"timestamp", batch["events"][1]["timestamp"]},
                                                {"attributes", nlohmann::json::object()}}));
  EXPECT_EQ(receiver.agent_session_id(), "s-1");
}

}  // namespace
}  // namespace vantrel::session
