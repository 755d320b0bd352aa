#pragma once
// Whether the process named by a pid file or a registry entry is still the process that wrote it.
// A pid alone is not enough: pids are reused, so a record also names the process's start time
// (clock ticks since boot, from /proc/<pid>/stat) and the canonical path of its executable, and a
// live process counts only when those match.

#include <cstdint>
#include <optional>
#include <string>

#include "types/api/pid_file.hpp"
#include "types/api/registry_entry.hpp"

namespace vantrel::runtime {

// A signal-0 probe: alive when it succeeds or fails only for lack of permission (another user's
// process). Pid 0 and pids beyond the kernel's positive range are never alive: a probe of them
// would address a whole process group (or every process) instead.
bool process_exists(std::uint32_t pid);

// Field 22 of /proc/<pid>/stat: when the process started, in clock ticks since boot.
std::optional<std::uint64_t> process_start_ticks(std::uint32_t pid);

// The canonical path of the process's executable (/proc/<pid>/exe resolved); none when it cannot
// be read (another user's process, or an executable that was deleted).
std::optional<std::string> process_executable(std::uint32_t pid);

// The identity a record gives its process; 0 ticks and an empty path mean "not recorded".
struct RecordedProcess {
  std::uint32_t pid = 0;
  std::uint64_t start_ticks = 0;
  std::string exe_canonical;
};

// The process exists and matches every part of the identity that was recorded.
bool recorded_process_is_running(const RecordedProcess& process);

// A pid file names a live sidecar when its process runs and matches the recorded start ticks and
// executable. A file from before those were recorded (0 and empty) names a live sidecar whenever
// its pid exists.
bool pid_file_names_live_sidecar(const types::api::PidFile& file);

// A registry entry is live when it recorded its start ticks (an entry with 0 never is) and its
// process runs and matches them and the executable, when recorded.
bool registry_entry_is_live(const types::api::RegistryEntry& entry);

}  // namespace vantrel::runtime
