/*
 * Fills the session's figures by copying a telemetry state and measuring wall-clock time since the
 * start.
 */
#include "tui/interface/session_stats.hpp"

namespace vantrel::tui {

SessionStats SessionStats::create(std::string session_id, std::chrono::system_clock::time_point now) {
  SessionStats stats;
  stats.session_id = std::move(session_id);
  stats.start_time = now;
  return stats;
}

// Fractions are dropped, so 59.9 s gives 59. The system clock can be set back; the check keeps a
// negative difference from wrapping into a huge unsigned number.
void SessionStats::update_elapsed(std::chrono::system_clock::time_point now) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - start_time).count();
  elapsed_seconds = elapsed > 0 ? static_cast<std::uint64_t>(elapsed) : 0;
}

// Overwrites instead of adding, so repeated calls don't count twice. The total leaves cache tokens
// out: 1200 in, 300 out and 5000 cache reads give 1500. An absent cost becomes 0.
void SessionStats::take_telemetry(const session::TelemetryState& state) {
  input_tokens = state.input_tokens;
  output_tokens = state.output_tokens;
  total_tokens = state.input_tokens + state.output_tokens;
  cache_read_tokens = state.cache_read_tokens;
  cache_creation_tokens = state.cache_creation_tokens;
  cost_usd = state.cost_usd.value_or(0.0);
  model_metrics = state.model_usage;
  agent_session_id = state.current_session_id;
}

}  // namespace vantrel::tui
