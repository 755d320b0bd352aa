#pragma once

#include <chrono>
#include <string>

namespace vantrel::services {

// The time in UTC as RFC 3339 with a "T" and the offset "+00:00" (never "Z"). The fraction of
// a second has 3, 6 or 9 digits, the fewest that show it exactly, and is left out when zero:
// "2026-12-13T04:33:20.123456789+00:00", "2026-12-13T04:33:20.120+00:00".
std::string format_rfc3339_utc(std::chrono::system_clock::time_point time);

}  // namespace vantrel::services
