// The gateway's upload queue and task against the fake service.

#include "session/gateway_uploader.hpp"

#include <gtest/gtest.h>

#include <future>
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
