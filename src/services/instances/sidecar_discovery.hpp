#pragma once
// Finding the sidecars that serve the current directory, asking them, and choosing which to
// stop: what `code --status`, `code --stop` and the status overview are built from. All of it
// blocks (file reads, control queries): asynchronous code runs it on the blocking pool.
//
//   Result<std::vector<SidecarEntry>> found = discover_sidecars();
//   if (!found) return found.error();
//   if (found->empty()) terminal.out(sidecar_state_line("not running", json, false));
//   for (const SidecarEntry& entry : found.value())
//     if (auto* answer = control_query(entry, ControlRequest::Status).answer()) …

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "errors/result.hpp"
#include "services/instances/control_client.hpp"
#include "services/instances/instance_paths.hpp"
#include "types/api/daemon_status.hpp"
#include "types/api/pid_file.hpp"

namespace vantrel::services {

// One running sidecar: the paths of its instance key and its pid file.
struct SidecarEntry {
  InstancePaths paths;
  types::api::PidFile pid_file;
};

// The live sidecars of the current directory, after sweeping dead ones away. Fails only when
// the runtime directory cannot be determined, created or checked; an unresolvable working
// directory gives none.
Result<std::vector<SidecarEntry>> discover_sidecars();

// The live sidecars in `runtime_dir` whose recorded directory is `cwd` byte for byte, in
// listing order (no sweep).
std::vector<SidecarEntry> sidecars_serving(const std::filesystem::path& runtime_dir, std::string_view cwd);

// One request to the entry's control socket (the socket of its key in the runtime directory).
ControlOutcome control_query(const SidecarEntry& entry, types::api::ControlRequest request,
                             const ControlLimits& limits = ControlLimits::client());

// The status of the first sidecar of this directory that answers a status request; failed
// queries are logged (SIDECAR) and skipped.
std::optional<types::api::DaemonStatus> discover_running();

// Which sidecars a stop request means.
struct StopFilter {
  std::optional<std::uint32_t> claude_pid;  // the sidecar observing this agent process
  bool all = false;
};

// With an agent pid, the entries observing it (maybe none); else the only entry, or all of
// them with `all`. Several entries and no filter fail with the message that lists a command
// per sidecar.
Result<std::vector<SidecarEntry>> select_stop_targets(const std::vector<SidecarEntry>& entries,
                                                      const StopFilter& filter);

}  // namespace vantrel::services
