// The gateway's upload queue and task against the fake service.

#include "session/gateway_uploader.hpp"

#include <gtest/gtest.h>

#include <future>
#include <limits>
#include <thread>

#include "runtime/runtime.hpp"
#include "runtime/shutdown_signal.hpp"
#include "services/client/api_client.hpp"
#include "support/captured_debug_log.hpp"
#include "support/fake_service.hpp"

namespace vantrel::session {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// The session id given to the uploader is "s 1"; the path has its space escaped as %20, so
// requests are found only if the id was encoded.
constexpr const char* kPath = "/api/v1/org-1/observability/sessions/s%201/gateway_requests";

// Numbered ids let the tests read order and drops from what arrives: after r1 is dropped, a batch
// begins with r2.
GatewayRecord record_named(int number) {
  GatewayRecord record;
  record.request_id = "r" + std::to_string(number);
  record.model = "m";
  record.status = 200;
  record.started_at = "2026-01-01T00:00:00+00:00";
  return record;
}

// The request ids of every batch the fake received, batch by batch.
std::vector<std::vector<std::string>> batches(const testing::FakeService& fake) {
  std::vector<std::vector<std::string>> out;
  // Requests answered with an error are listed too, so the result counts attempts and not
  // successes.
  for (const auto& request : fake.requests("POST", kPath)) {
    std::vector<std::string> ids;
    const Json body = request.json();
    for (const auto& record : body["requests"]) ids.push_back(record["request_id"]);
    out.push_back(std::move(ids));
  }
  return out;
}

// Holds the fake service, the runtime and the uploader, with the background task started on
// request. Without start() the queue drains just through flush_once, which makes the limits
// testable without races.
struct UploadRig {
  UploadRig() {
    fake.on("POST", kPath).reply(200, R"({"data":{"accepted":1,"rejected":0}})");
    auto client = services::ApiClient::create({.base_url = fake.url(), .request_timeout = 2s});
    client->set_token("tok");
    uploader = GatewayUploader::create(rt, {"org-1", "s 1", client});
  }
  ~UploadRig() {
    // The order matters: the stop lets the task finish its last upload, the wait gives it time,
    // and the runtime is stopped after that, while the members the task uses still exist. The
    // future is invalid when start() was never called, and waiting on it would then be undefined.
    stop.trigger();
    if (task.valid()) task.wait_for(10s);
    rt.stop();
  }
  void start(std::chrono::milliseconds interval) {
    task = rt.spawn([this, interval]() { return upload_task(rt, uploader, stop, interval); });
  }

  testing::FakeService fake;
  runtime::Runtime rt;
  runtime::ShutdownSignal stop;
  std::shared_ptr<GatewayUploader> uploader;
  std::future<void> task;
};

TEST(GatewayUploader, NineteenWaitForTheTickAndTheTwentiethWakesTheTask) {
  UploadRig rig;
  // With a tick of one hour, an upload seen within seconds can come only from the wake-up at
  // twenty records.
  rig.start(1h);
  for (int i = 1; i <= 19; ++i) rig.uploader->enqueue(record_named(i));
  // Leaves time for a wrong early upload to arrive; an immediate count of zero would prove
  // nothing.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(rig.fake.count("POST", kPath), 0u);
  rig.uploader->enqueue(record_named(20));
  ASSERT_TRUE(rig.fake.wait_for_requests(1, 5s));
  const auto sent = batches(rig.fake);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].size(), 20u);
  EXPECT_EQ(sent[0].front(), "r1");  // oldest first
  const auto request = rig.fake.requests("POST", kPath)[0];
  EXPECT_EQ(request.header("Authorization"), "Bearer tok");
  EXPECT_EQ(rig.uploader->queued(), 0u);
}

// The exact bytes of a batch as the service receives them: every record's fourteen keys in byte
// order, objects inside the bodies in byte order too, numbers in the form the service has always
// read (1e+16, 1e-05, -0.0, 3.0), control bytes escaped, invalid UTF-8 replaced, captured bodies
// redacted, a body that is no JSON document as a string.
TEST(GatewayUploader, TheBatchBodyBytes) {
  UploadRig rig;  // no task: flushed by hand
  const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();

  GatewayRecord full = record_named(1);
  full.model = std::string("q\"\\/\b\f\n\r\t\x01\x1f\x7f \xC3\xA9 \xF0\x9F\x98\x80 </script>");
  full.status = 65535;
  full.duration_ms = most;
  full.usage = {
      .input_tokens = 0, .output_tokens = most, .cache_creation_input_tokens = 5, .cache_read_input_tokens = 7};
  full.stop_reason = "end_turn";
  full.stream = true;
  full.error =
      std::string("Overloaded \"now\"\n cut \xE2\x82 lone \x80 sur \xED\xA0\x80 over \xC0\x80 big \xF5 end \xF0\x9F");
  full.started_at = "2026-01-01T00:00:00.123+00:00";
  Json numbers = Json::array();
  for (double value : {1e16, 1e15, 123456789012345.6, 0.00001, 0.0001, 1e-7, 0.1 + 0.2, 3.0, -0.0, 1e300,
                       1.7976931348623157e308, 5e-324, 2.5e-308, -1234.5, 1e21}) {
    numbers.push_back(value);
  }
  for (Json value : {Json(most), Json(std::numeric_limits<std::int64_t>::min()), Json(-42), Json(0), Json(true),
                     Json(false), Json(nullptr)}) {
    numbers.push_back(std::move(value));
  }
  full.request_body =
      Json{{"z", 1},
           {"a", numbers},
           {"B", {{"y", "q\"\\/\b\f\n\r\t\x01\x1f\x7f \xC3\xA9 \xF0\x9F\x98\x80 </script>"}, {"x", Json::object()}}},
           {"", Json::array()},
           {std::string("k\xFF"), std::string("v\xFE")}};
  full.response_body = Json(std::string("[omitted: \xC3\x28 note]"));

  const std::string key = "sk-ant-api03-GOLDENGOLDENGOLDENGOLDENGOLDEN";
  GatewayRecord captured = record_named(2);
  captured.captured_request = std::make_shared<CapturedBody>(
      R"({"model":"m","max_tokens":1e3,"temperature":0.00001,"messages":[{"role":"user","content":"key )" + key +
      R"("}],"metadata":{"b":-0.0,"a":1E16}})");
  captured.captured_response = std::make_shared<CapturedEvents>(
      "event: message_start\ndata: "
      "{\"type\":\"message_start\",\"message\":{\"model\":\"m\",\"usage\":{\"input_tokens\":2}}}\n\n"
      "data: {\"type\":\"content_block_delta\",\"delta\":{\"text\":\"key " +
      key +
      "\"},\"index\":0}\r\n\r\n"
      "data: not json\n\ndata: [DONE]\n\n");

  GatewayRecord unreadable;  // every value its empty one
  unreadable.captured_request = std::make_shared<CapturedBody>(R"({"n":1e400,"k":")" + key + "\",\"s\":\"\\ud800\"}");
  unreadable.response_body = Json(nullptr);

  GatewayRecord noted = record_named(4);
  noted.request_body = Json("[omitted]");  // a record's own value wins over a captured one
  noted.captured_request = std::make_shared<CapturedBody>(R"({"a":1})");

  for (GatewayRecord* record : {&full, &captured, &unreadable, &noted}) rig.uploader->enqueue(std::move(*record));
  rig.uploader->flush_once();
  const auto sent = rig.fake.requests("POST", kPath);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body,
            "{\"requests\":[{\"cache_creation_input_tokens\":5,\"cache_read_input_tokens\":7,\"duration_ms\":1844"
            "6744073709551615,\"error\":\"Overloaded \\\"now\\\"\\n cut \xEF\xBF\xBD lone \xEF\xBF\xBD sur \xEF"
            "\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD over \xEF\xBF\xBD\xEF\xBF\xBD big \xEF\xBF\xBD end \xEF\xBF\xBD\","
            "\"input_tokens\":0,\"model\":\"q\\\"\\\\/\\b\\f\\n\\r\\t\\u0001\\u001f\x7F \xC3\xA9 \xF0\x9F\x98\x80"
            " </script>\",\"output_tokens\":18446744073709551615,\"request_body\":{\"\":[],\"B\":{\"x\":{},\"y\":"
            "\"q\\\"\\\\/\\b\\f\\n\\r\\t\\u0001\\u001f\x7F \xC3\xA9 \xF0\x9F\x98\x80 </script>\"},\"a\":[1e+16,1e"
            "+15,123456789012345.6,1e-05,0.0001,1e-07,0.30000000000000004,3.0,-0.0,1e+300,1.7976931348623157e+308"
            ",5e-324,2.5e-308,-1234.5,1e+21,18446744073709551615,-9223372036854775808,-42,0,true,false,null],\"k"
            "\xEF\xBF\xBD\":\"v\xEF\xBF\xBD\",\"z\":1},\"request_id\":\"r1\",\"response_body\":\"[omitted: \xEF"
            "\xBF\xBD( note]\",\"started_at\":\"2026-01-01T00:00:00.123+00:00\",\"status\":65535,\"stop_reason\":"
            "\"end_turn\",\"stream\":true},{\"cache_creation_input_tokens\":null,\"cache_read_input_tokens\":null"
            ",\"duration_ms\":0,\"error\":null,\"input_tokens\":null,\"model\":\"m\",\"output_tokens\":null,\"req"
            "uest_body\":{\"max_tokens\":1000.0,\"messages\":[{\"content\":\"key [REDACTED_ANTHROPIC]\",\"role\":"
            "\"user\"}],\"metadata\":{\"a\":1e+16,\"b\":-0.0},\"model\":\"m\",\"temperature\":1e-05},\"request_id"
            "\":\"r2\",\"response_body\":{\"events\":[{\"message\":{\"model\":\"m\",\"usage\":{\"input_tokens\":2"
            "}},\"type\":\"message_start\"},{\"delta\":{\"text\":\"key [REDACTED_ANTHROPIC]\"},\"index\":0,\"type"
            "\":\"content_block_delta\"}],\"type\":\"streaming_response\"},\"started_at\":\"2026-01-01T00:00:00+0"
            "0:00\",\"status\":200,\"stop_reason\":null,\"stream\":false},{\"cache_creation_input_tokens\":null,"
            "\"cache_read_input_tokens\":null,\"duration_ms\":0,\"error\":null,\"input_tokens\":null,\"model\":\""
            "\",\"output_tokens\":null,\"request_body\":\"{\\\"n\\\":1e400,\\\"k\\\":\\\"[REDACTED_ANTHROPIC]\\\""
            ",\\\"s\\\":\\\"\\\\ud800\\\"}\",\"request_id\":\"\",\"response_body\":null,\"started_at\":\"\",\"sta"
            "tus\":0,\"stop_reason\":null,\"stream\":false},{\"cache_creation_input_tokens\":null,\"cache_read_in"
            "put_tokens\":null,\"duration_ms\":0,\"error\":null,\"input_tokens\":null,\"model\":\"m\",\"output_to"
            "kens\":null,\"request_body\":\"[omitted]\",\"request_id\":\"r4\",\"response_body\":null,\"started_at"
            "\":\"2026-01-01T00:00:00+00:00\",\"status\":200,\"stop_reason\":null,\"stream\":false}]}");
}

TEST(GatewayUploader, AFullQueueDropsItsOldestWithALine) {
  testing::CapturedDebugLog log;
  UploadRig rig;  // no task: nothing drains
  for (int i = 1; i <= 200; ++i) rig.uploader->enqueue(record_named(i));
  // Exactly 200 records fit without a drop, so the line must not be logged yet. The next record
  // pushes out r1 and the count stays at 200.
  EXPECT_EQ(rig.uploader->queued(), 200u);
  EXPECT_FALSE(log.has_line("GATEWAY", "upload_queue: queue full — dropped oldest record"));
  rig.uploader->enqueue(record_named(201));
  EXPECT_EQ(rig.uploader->queued(), 200u);
  EXPECT_TRUE(log.has_line("GATEWAY", "upload_queue: queue full — dropped oldest record"));
  rig.uploader->flush_once();
  const auto sent = batches(rig.fake);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].front(), "r2");
}

// Captured bodies count: the queue holds at most its byte limit, dropping the oldest records for
// a new one, and a record over the limit on its own goes up with its usage but not its bodies.
TEST(GatewayUploader, TheQueueIsBoundedInBytesToo) {
  testing::CapturedDebugLog log;
  UploadRig rig;  // no task: nothing drains
  const auto with_body = [](int number, std::size_t bytes) {
    GatewayRecord record = record_named(number);
    record.request_body = Json{{"messages", Json::array({{{"content", std::string(bytes, 'x')}}})}};
    // The usage is set so that the test can check that it survives when the body is left out.
    record.usage.input_tokens = 7;
    return record;
  };
  // Each a quarter of the limit: the fifth pushes the first out.
  const std::size_t quarter = kGatewayQueueByteLimit / 4 - 4096;
  for (int i = 1; i <= 5; ++i) rig.uploader->enqueue(with_body(i, quarter));
  EXPECT_EQ(rig.uploader->queued(), 4u);
  EXPECT_LE(rig.uploader->queued_bytes(), kGatewayQueueByteLimit);
  EXPECT_TRUE(log.has_line("GATEWAY", "upload_queue: queue full — dropped oldest record"));
  // One body of 32 MiB, as a capture-full request may carry.
  rig.uploader->enqueue(with_body(6, 32 * 1024 * 1024));
  EXPECT_LE(rig.uploader->queued_bytes(), kGatewayQueueByteLimit);
  // Four large records plus the sixth, whose body has been replaced by a short note, so nothing
  // more is dropped for it.
  EXPECT_EQ(rig.uploader->queued(), 5u);  // the others fit beside what is left of it
  // The same as the gateway queues it: captured, not yet redacted.
  GatewayRecord captured = record_named(7);
  captured.captured_request =
      std::make_shared<CapturedBody>(R"({"messages":[{"content":")" + std::string(32 * 1024 * 1024, 'x') + R"("}]})");
  // The footprint must include a body that is still in captured form, or such a record would slip
  // past the byte limit. It is measured here because the record is moved away on the next line.
  EXPECT_GT(record_footprint(captured), std::size_t{32 * 1024 * 1024});
  rig.uploader->enqueue(std::move(captured));
  EXPECT_LE(rig.uploader->queued_bytes(), kGatewayQueueByteLimit);
  EXPECT_EQ(rig.uploader->queued(), 6u);
  rig.uploader->flush_once();
  const auto sent = rig.fake.requests("POST", kPath);
  ASSERT_EQ(sent.size(), 1u);
  const Json records = sent[0].json()["requests"];
  ASSERT_EQ(records.size(), 6u);
  EXPECT_EQ(records[0]["request_id"], "r2");
  // Index 3 is r5: a record within the limit keeps its body at full length.
  EXPECT_EQ(records[3]["request_body"]["messages"][0]["content"].get<std::string>().size(), quarter);
  EXPECT_EQ(records[4]["request_id"], "r6");
  EXPECT_EQ(records[4]["input_tokens"], 7);
  // Both ways of carrying a body end the same: request_body becomes a string that starts with the
  // note, in place of the JSON object.
  for (const Json& omitted : {records[4], records[5]}) {
    ASSERT_TRUE(omitted["request_body"].is_string()) << omitted;
    EXPECT_TRUE(omitted["request_body"].get<std::string>().starts_with("[omitted: record of about ")) << omitted;
  }
  EXPECT_EQ(records[5]["request_id"], "r7");
  // The byte count returns to zero, so what is subtracted on sending matches what was added on
  // queueing, also for the shortened records.
  EXPECT_EQ(rig.uploader->queued_bytes(), 0u);
}

TEST(GatewayUploader, ABacklogGoesFiftyAtATimeAndTheLastBatchAtTheStop) {
  UploadRig rig;
  // Queued before the task starts: the wake-up from passing twenty is remembered, so the first
  // fifty go at once and the next fifty at the 400 ms tick.
  for (int i = 1; i <= 120; ++i) rig.uploader->enqueue(record_named(i));
  rig.start(400ms);
  ASSERT_TRUE(rig.fake.wait_for_requests(2, 5s));  // the pending wake-up, then a tick
  rig.stop.trigger();                              // the last batch
  // The task ends after the final upload, so waiting for it makes the batch list below complete.
  ASSERT_EQ(rig.task.wait_for(5s), std::future_status::ready);
  const auto sent = batches(rig.fake);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].size(), 50u);
  EXPECT_EQ(sent[1].size(), 50u);
  EXPECT_EQ(sent[2].size(), 20u);
  EXPECT_EQ(sent[2].back(), "r120");
}

TEST(GatewayUploader, AFailedUploadDropsThatBatchOnlyAndCountsAreRead) {
  testing::CapturedDebugLog log;
  UploadRig rig;
  // One reply per flush, in order: a server error, counts at the top level, counts inside data
  // without rejected, and a body that cannot be parsed.
  rig.fake.on("POST", kPath)
      .reply(500, R"({"error":{"message":"down"}})")
      .reply(200, R"({"accepted":2,"rejected":1})")
      .reply(200, R"({"data":{"accepted":4}})")
      .reply(200, "not json");
  rig.uploader->enqueue(record_named(1));
  rig.uploader->flush_once();
  EXPECT_EQ(rig.uploader->queued(), 0u);  // never put back
  rig.uploader->enqueue(record_named(2));
  rig.uploader->flush_once();
  rig.uploader->enqueue(record_named(3));
  rig.uploader->flush_once();
  rig.uploader->enqueue(record_named(4));
  rig.uploader->flush_once();
  const auto errors = log.lines("ERROR");
  // The first and the fourth flush fail: a 200 with an unreadable body counts as a failed upload
  // too.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_TRUE(errors[0].starts_with("[gateway] upload failed, dropping 1 records: ")) << errors[0];
  EXPECT_TRUE(errors[1].starts_with("[gateway] upload failed, dropping 1 records: ")) << errors[1];
  EXPECT_TRUE(log.has_line("GATEWAY", "upload: uploaded 1 records (accepted=2 rejected=1)"));
  // A missing rejected count is read as 0.
  EXPECT_TRUE(log.has_line("GATEWAY", "upload: uploaded 1 records (accepted=4 rejected=0)"));
  // Four flushes gave four requests, so the failed batch was not sent again.
  EXPECT_EQ(batches(rig.fake).size(), 4u);
}

}  // namespace
}  // namespace vantrel::session
