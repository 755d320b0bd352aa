/*
 * Queues gateway records from any thread and sends them to the service in batches from one
 * background task. enqueue charges each record an estimated footprint, makes room by dropping from
 * the front, and gives a wake-up once enough records wait. upload_task sleeps until a tick, a
 * wake-up or a stop, then runs flush_once on the blocking pool. The queue, its footprints and
 * their running total change together under one mutex, which is let go before logging and network
 * work.
 */
#include "session/gateway_uploader.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "errors/app_error.hpp"
#include "output/debug_log.hpp"
#include "runtime/parallel.hpp"
#include "services/client/api_client.hpp"
#include "services/client/api_url.hpp"

namespace vantrel::session {
namespace {

using Json = nlohmann::json;

// Reads a count for the log line only, so an odd answer must not throw: {"accepted":48} gives 48,
// while a missing key, -1, the string "48" or a non-object gives 0.
std::uint64_t count_member(const Json& counts, const char* key) {
  if (!counts.is_object()) return 0;
  const auto found = counts.find(key);
  if (found == counts.end()) return 0;
  return non_negative_integer(*found).value_or(0);
}

// Walks the tree recursively and adds up an estimate, not an exact allocation count. With a
// 16-byte Json and a 32-byte std::string, {"a":1} comes to 16 + 48 + 32 + 1 + 16 = 113.
std::size_t json_footprint(const Json& value) {
  std::size_t bytes = sizeof(Json);
  switch (value.type()) {
    case Json::value_t::string:
      // Capacity rather than size, since a string keeps its spare room allocated.
      bytes += sizeof(std::string) + value.get_ref<const std::string&>().capacity();
      break;
    case Json::value_t::array:
      for (const Json& item : value) bytes += json_footprint(item);
      break;
    case Json::value_t::object:
      // A map node holds its key and value beside the tree's own links.
      for (const auto& [key, item] : value.items())
        bytes += 48 + sizeof(std::string) + key.size() + json_footprint(item);
      break;
    // Numbers, booleans and null live inside the Json value itself, already counted.
    default:
      break;
  }
  return bytes;
}

std::size_t optional_footprint(const std::optional<Json>& value) {
  return value ? json_footprint(*value) : 0;
}

}  // namespace

std::size_t record_footprint(const GatewayRecord& record) {
  std::size_t bytes = sizeof(GatewayRecord) + record.request_id.size() + record.model.size() + record.started_at.size();
  if (record.stop_reason) bytes += record.stop_reason->size();
  if (record.error) bytes += record.error->size();
  // A captured body holds its bytes, then its redacted text of about the same length.
  if (record.captured_request) bytes += sizeof(CapturedBody) + record.captured_request->size();
  // A stream's events: their text until the upload makes their document.
  if (record.captured_response) bytes += sizeof(CapturedEvents) + 2 * record.captured_response->size();
  return bytes + optional_footprint(record.request_body) + optional_footprint(record.response_body);
}

// The constructor is private, which std::make_shared could not reach, hence the plain new.
std::shared_ptr<GatewayUploader> GatewayUploader::create(runtime::Runtime& runtime, GatewayUploadContext context) {
  return std::shared_ptr<GatewayUploader>(new GatewayUploader(runtime, std::move(context)));
}

// One slot is enough: a wake-up says only that there is work, so several given before the task
// runs merge into one.
GatewayUploader::GatewayUploader(runtime::Runtime& runtime, GatewayUploadContext context)
    : context_(std::move(context)), wake_(runtime::Channel<std::monostate>::open(runtime, 1)) {}

void GatewayUploader::enqueue(GatewayRecord record) {
  // Measured before the lock and before the record is moved away; walking a large body would
  // otherwise hold up other threads.
  std::size_t footprint = record_footprint(record);
  if (footprint > kGatewayQueueByteLimit) {
    // Kept whole, one such record would hold the queue's every byte (and a capture-full request
    // may carry 32 MiB): its usage goes up, its bodies do not.
    const std::string note = fmt::format("[omitted: record of about {} bytes is over the upload queue's {} bytes]",
                                         footprint, kGatewayQueueByteLimit);
    // The captured forms are tested before they are reset, so the note appears only where the
    // record had a body.
    if (record.request_body || record.captured_request) record.request_body = Json(note);
    record.captured_request.reset();
    if (record.response_body || record.captured_response) record.response_body = Json(note);
    record.captured_response.reset();
    output::debug_logger::log_gateway("upload_queue",
                                      fmt::format("record too large — bodies of {} bytes left out", footprint));
    // The queue must be charged for the reduced record, not for the bodies just removed.
    footprint = record_footprint(record);
  }
  std::size_t length = 0;
  std::size_t dropped = 0;
  {
    std::lock_guard lock(mutex_);
    // Drops from the front until both limits hold. With records of 5 and 2 MiB queued, a new one
    // of 4 MiB would make 11, over the limit of 8; dropping the first leaves 2 + 4 = 6. The empty
    // test comes first because front() needs an element.
    while (!queue_.empty() &&
           (queue_.size() >= kGatewayQueueLimit || queued_bytes_ + footprint > kGatewayQueueByteLimit)) {
      queued_bytes_ -= footprints_.front();
      queue_.pop_front();
      footprints_.pop_front();
      ++dropped;
    }
    queue_.push_back(std::move(record));
    // The footprint is stored, so that exactly the amount added here is subtracted when the record
    // leaves; both deques must be pushed and popped together.
    footprints_.push_back(footprint);
    queued_bytes_ += footprint;
    length = queue_.size();
  }
  for (std::size_t i = 0; i < dropped; ++i) {
    output::debug_logger::log_gateway("upload_queue", "queue full — dropped oldest record");
  }
  // A full one-slot channel already holds a pending wake-up.
  if (length >= kGatewayWakeAt) wake_.sender.try_send(std::monostate{});
}

std::size_t GatewayUploader::queued() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

std::size_t GatewayUploader::queued_bytes() const {
  std::lock_guard lock(mutex_);
  return queued_bytes_;
}

runtime::Task<void> GatewayUploader::woken() {
  // Waiting and taking are separate steps: a wait abandoned at ready() has not taken the wake-up,
  // which stays in the channel for the next call.
  co_await wake_.receiver.ready();
  wake_.receiver.try_receive();
}

void GatewayUploader::flush_once() {
  std::vector<GatewayRecord> batch;
  {
    // The lock covers only the moves into the batch, so enqueue never waits for the network. From
    // here on the records exist in the batch alone, and a failure below loses them.
    std::lock_guard lock(mutex_);
    while (!queue_.empty() && batch.size() < kGatewayBatchSize) {
      batch.push_back(std::move(queue_.front()));
      queue_.pop_front();
      queued_bytes_ -= footprints_.front();
      footprints_.pop_front();
    }
  }
  if (batch.empty()) return;
  try {
    services::ApiClient& client = *context_.client;
    services::ApiRequest request =
        client.request("POST", services::api_path({context_.org_id, "observability", "sessions",
                                                   context_.service_session_id, "gateway_requests"}));
    request.http.body = gateway_upload_body(batch);
    const std::string answer_text = client.fetch(client.authorize(std::move(request)));
    const Json answer = Json::parse(answer_text);
    // Accepts counts under "data" or at the top level. The contains test must come first, because
    // operator[] on a const Json requires the key to exist.
    const Json& counts = answer.is_object() && answer.contains("data") ? answer["data"] : answer;
    output::debug_logger::log_gateway("upload",
                                      fmt::format("uploaded {} records (accepted={} rejected={})", batch.size(),
                                                  count_member(counts, "accepted"), count_member(counts, "rejected")));
  } catch (const AppError& error) {
    output::debug_logger::log_error(
        "gateway", fmt::format("upload failed, dropping {} records: {}", batch.size(), error.message()));
  } catch (const std::exception& error) {
    output::debug_logger::log_error("gateway",
                                    fmt::format("upload failed, dropping {} records: {}", batch.size(), error.what()));
  }
}

runtime::Task<void> upload_task(runtime::Runtime& runtime, std::shared_ptr<GatewayUploader> uploader,
                                runtime::ShutdownSignal& stop, std::chrono::milliseconds interval) {
  using Clock = std::chrono::steady_clock;
  Clock::time_point next_tick = Clock::now() + interval;
  // The reference stays valid because the shared_ptr parameter lives in the coroutine's frame
  // until the task ends.
  GatewayUploader& queue = *uploader;
  for (;;) {
    // An upload may run past the next tick; the wait is then zero rather than negative.
    const auto wait = std::max(Clock::duration::zero(), next_tick - Clock::now());
    auto first = co_await runtime::first_of(runtime::sleep_for(wait), queue.woken(), stop.wait(),
                                            runtime.shutdown_signal().wait());
    if (first.index() == 0) {
      // Advancing from the planned tick keeps the rhythm free of drift. If that time has passed
      // too, the missed ticks are skipped: with 30 s, a tick due at 30 but seen at 65 moves to 60,
      // then to 95.
      next_tick += interval;
      if (next_tick <= Clock::now()) next_tick = Clock::now() + interval;
    }
    // Runs whatever woke the task, so a stop also gets its last batch before the loop is left.
    co_await runtime.run_blocking([&queue] { queue.flush_once(); });
    // Indexes follow the order of the arguments to first_of: 0 is the tick, 1 a wake-up, 2 and 3
    // the two stops.
    if (first.index() >= 2) break;
  }
  output::debug_logger::log_gateway("upload_task", "flush task stopped");
}

}  // namespace vantrel::session
