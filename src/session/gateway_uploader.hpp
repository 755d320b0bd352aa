#pragma once
// The model-API gateway's upload of its records to the service session.
//
//   auto uploader = GatewayUploader::create(rt, {org_id, service_session_id, client});
//   uploader->enqueue(record);                       // any thread, never waits
//   rt.spawn(upload_task(rt, uploader, stop));       // batches of 50, every 30 s or at 20 queued
//
// The queue holds at most 200 records, and at most 8 MiB of them (captured bodies count, as
// estimated by record_footprint), and drops the oldest for a new one. A record that alone is
// over the byte limit keeps its usage but has its bodies replaced by a note of their size. A batch goes to POST
// "/{org}/observability/sessions/{session}/gateway_requests" as {"requests": [...]}, oldest
// first; a batch whose upload fails is dropped with a log line, never retried. Neither the queue
// nor the uploads ever hold up the agent's requests.

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "runtime/channel.hpp"
#include "runtime/runtime.hpp"
#include "runtime/shutdown_signal.hpp"
#include "runtime/task.hpp"
#include "session/gateway_records.hpp"

namespace vantrel::services {
class ApiClient;
}

namespace vantrel::session {

struct GatewayUploadContext {
  std::string org_id;
  std::string service_session_id;
  std::shared_ptr<services::ApiClient> client;
};

inline constexpr std::size_t kGatewayQueueLimit = 200;
inline constexpr std::size_t kGatewayQueueByteLimit = 8 * 1024 * 1024;
inline constexpr std::size_t kGatewayWakeAt = 20;
inline constexpr std::size_t kGatewayBatchSize = 50;

// About how many bytes of memory a record holds, its captured bodies included.
std::size_t record_footprint(const GatewayRecord& record);

class GatewayUploader {
 public:
  static std::shared_ptr<GatewayUploader> create(runtime::Runtime& runtime, GatewayUploadContext context);

  // Queues the record (dropping the oldest while 200 wait or the bytes would pass the limit)
  // and wakes the upload task from 20 on.
  void enqueue(GatewayRecord record);

  std::size_t queued() const;
  // The footprint of the queued records.
  std::size_t queued_bytes() const;

  // Sends one batch of at most 50 records, when there are any. Blocks: call it on the blocking
  // pool. Never throws.
  void flush_once();

  // Completes at the next wake-up; one wake-up given while nobody waits is kept.
  runtime::Task<void> woken();

  const GatewayUploadContext& context() const { return context_; }

 private:
  GatewayUploader(runtime::Runtime& runtime, GatewayUploadContext context);

  GatewayUploadContext context_;
  mutable std::mutex mutex_;
  std::deque<GatewayRecord> queue_;
  std::deque<std::size_t> footprints_;  // of the records in queue_, in the same order
  std::size_t queued_bytes_ = 0;
  runtime::Channel<std::monostate>::Ends wake_;
};

// Uploads a batch at every tick of `interval`, at every wake-up, and one last batch when `stop`
// (or the runtime's shutdown) fires; then ends.
runtime::Task<void> upload_task(runtime::Runtime& runtime, std::shared_ptr<GatewayUploader> uploader,
                                runtime::ShutdownSignal& stop,
                                std::chrono::milliseconds interval = std::chrono::seconds(30));

}  // namespace vantrel::session
