#pragma once
// The agent's processor and memory use, sampled from /proc and pushed into the session's event
// buffer as "ProcessMetrics" events every 5 s while the agent runs.
//
//   auto stop = std::make_shared<std::atomic<bool>>(false);
//   std::thread collector(process_metrics::collector_thread, version, pid, stop, buffer,
//                         process_metrics::CollectorOptions{});
//   ...
//   stop->store(true);
//   collector.join();   // up to one pause later
//
// A sample: the resident memory and the processor use (percent of one processor, may exceed 100)
// of the agent's own process since the previous sample, and the user and system processor
// seconds of the agent's whole process tree (the process, its live descendants and the children
// they have reaped), as the kernel counted them. The process is followed by its id and its start
// time, so an id reused by another process counts as the agent gone. A zombie counts as gone.
// Debug lines under PROCESS_METRICS.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "session/event_buffer.hpp"
#include "types/api/hook_events.hpp"
#include "types/api/process_metrics.hpp"

namespace vantrel::tui::process_metrics {

struct Sample {
  std::uint64_t memory_rss_bytes = 0;
  float cpu_percent = 0;
  double cpu_user_seconds = 0;
  double cpu_system_seconds = 0;
};

class ProcessSampler {
 public:
  // Reads the process once, so that the first sample's processor use covers the time since.
  // `proc_root` is where the process table is read ("/proc").
  ProcessSampler(std::uint32_t pid, std::optional<std::string> agent_version,
                 std::filesystem::path proc_root = "/proc");

  // None when the process is gone (or its id now names another process).
  std::optional<Sample> sample();

  std::uint32_t pid() const { return pid_; }
  const std::optional<std::string>& agent_version() const { return agent_version_; }

  // The event for a sample, stamped now.
  types::api::BufferedEvent event(const Sample& sample) const;

 private:
  struct Reading;
  std::optional<Reading> read_process() const;

  std::uint32_t pid_;
  std::optional<std::string> agent_version_;
  std::filesystem::path proc_root_;
  std::optional<std::uint64_t> start_time_;  // clock ticks after boot, from the first reading
  std::uint64_t last_cpu_ticks_ = 0;
  std::chrono::steady_clock::time_point last_read_;
};

struct CollectorOptions {
  std::chrono::milliseconds pause{5'000};
  std::filesystem::path proc_root = "/proc";
};

// The collector's thread body: sample, push, log, until `stop` is seen between pauses or the
// process is gone.
void collector_thread(std::optional<std::string> agent_version, std::uint32_t pid,
                      std::shared_ptr<std::atomic<bool>> stop, session::EventBufferHandle event_buffer,
                      CollectorOptions options = {});

// The same body with the events handed to `push` (which must not block).
using EventSink = std::function<void(types::api::BufferedEvent)>;
void collector_thread(std::optional<std::string> agent_version, std::uint32_t pid,
                      std::shared_ptr<std::atomic<bool>> stop, const EventSink& push, CollectorOptions options = {});

}  // namespace vantrel::tui::process_metrics
