/*
 * Turns one process sample into a JSON object, passing each floating-point figure through a
 * finiteness check first.
 */
#include "types/api/process_metrics.hpp"

#include <cmath>

namespace vantrel::types::api {
namespace {

nlohmann::json finite_or_null(double value) {
  // JSON has no notation for NaN or infinity, so null stands in and the key stays present.
  if (!std::isfinite(value)) return nullptr;
  return value;
}

}  // namespace

nlohmann::json to_event_data(const ProcessMetrics& sample) {
  nlohmann::json data = nlohmann::json::object();
  data["pid"] = sample.pid;
  data["cpu_percent"] = finite_or_null(static_cast<double>(sample.cpu_percent));
  data["memory_rss_bytes"] = sample.memory_rss_bytes;
  data["cpu_user_seconds"] = finite_or_null(sample.cpu_user_seconds);
  data["cpu_system_seconds"] = finite_or_null(sample.cpu_system_seconds);
  // Unlike the figures, an unknown version leaves its key out altogether.
  if (sample.claude_code_version) data["claude_code_version"] = *sample.claude_code_version;
  return data;
}

}  // namespace vantrel::types::api
