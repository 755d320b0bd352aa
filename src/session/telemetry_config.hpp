#pragma once
// What the background side of a session under the terminal interface needs to know about the
// service session: filled when the session starts at the service, read when the session's
// background work is set up.

#include <optional>
#include <string>

namespace vantrel::session {

struct TelemetryConfig {
  std::string service_session_id;  // the session the telemetry is booked on, to begin with
  std::optional<std::string> org_id;
  bool plans = false;  // whether the plan monitor runs

  friend bool operator==(const TelemetryConfig&, const TelemetryConfig&) = default;
};

}  // namespace vantrel::session
