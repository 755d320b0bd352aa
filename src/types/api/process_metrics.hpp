#pragma once
// One sample of the agent's process. It travels as the `data` of a "ProcessMetrics" event, so it
// becomes a JSON object value and its members reach the wire in name order.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace vantrel::types::api {

inline constexpr const char* process_metrics_event_type = "ProcessMetrics";

struct ProcessMetrics {
  std::uint32_t pid = 0;
  float cpu_percent = 0;  // widened to 64 bits when written
  std::uint64_t memory_rss_bytes = 0;
  double cpu_user_seconds = 0;
  double cpu_system_seconds = 0;
  std::optional<std::string> claude_code_version;
};

// The sample as an event's data; a float that is not finite becomes null.
nlohmann::json to_event_data(const ProcessMetrics& sample);

}  // namespace vantrel::types::api
