#pragma once
// What this process records about itself in pid files and registry entries, so that readers can
// tell it from a later process that reuses its pid (runtime/process_liveness.hpp).

#include <cstdint>

#include "runtime/process_liveness.hpp"

namespace vantrel::services {

// This process's pid, start ticks (0 when /proc cannot tell) and canonical executable path.
// The path is left empty (unchecked by readers) when it is not valid UTF-8: the records are
// JSON text, and a path with replacement characters would never match the process again.
runtime::RecordedProcess own_process_identity();

// Whole seconds since the Unix epoch; 0 when the clock stands before it.
std::uint64_t unix_now_seconds();

}  // namespace vantrel::services
