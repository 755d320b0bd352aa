#pragma once
// The figures of a session run under the interface, taken from its telemetry when it ends.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "session/telemetry_state.hpp"

namespace vantrel::tui {

struct SessionStats {
  std::string session_id;
  std::chrono::system_clock::time_point start_time;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t total_tokens = 0;
  std::uint64_t cache_read_tokens = 0;
  std::uint64_t cache_creation_tokens = 0;
  double cost_usd = 0;
  std::map<std::string, session::ModelTokenUsage> model_metrics;
  std::optional<std::string> agent_session_id;
  std::uint64_t elapsed_seconds = 0;

  // Zero figures, starting at `now`.
  static SessionStats create(std::string session_id, std::chrono::system_clock::time_point now);
  // now − start, never below 0.
  void update_elapsed(std::chrono::system_clock::time_point now);
  // The token figures, cost, per-model usage and agent session id of a telemetry state.
  void take_telemetry(const session::TelemetryState& state);
};

}  // namespace vantrel::tui
