#pragma once
// Writing an instant in UTC as an RFC 3339 date-time.

#include <chrono>
#include <cstdint>
#include <string>

namespace vantrel::text {

// How the UTC offset is written: "Z" (the service's records) or "+00:00" (the link cache).
enum class UtcSuffix { z, plus_zero };

// "2025-03-01T09:30:00Z" or "2025-03-01T09:30:00+00:00". The fraction of a second has 3, 6 or 9
// digits, the fewest that show it exactly, and is left out when zero: ".120", ".123456",
// ".000000005". A year outside 0 to 9999 is written with its sign and at least four digits
// ("+10000", "-0001"). `nanoseconds` is below one second.
std::string format_rfc3339(std::chrono::sys_seconds seconds, std::uint32_t nanoseconds, UtcSuffix suffix);

// The same for a clock reading.
std::string format_rfc3339(std::chrono::system_clock::time_point time, UtcSuffix suffix);

}  // namespace vantrel::text
