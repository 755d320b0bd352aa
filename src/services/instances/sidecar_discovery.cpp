#include "services/instances/sidecar_discovery.hpp"

#include <fmt/format.h>

#include "output/debug_log.hpp"
#include "services/instances/instance_sweep.hpp"
#include "services/instances/runtime_dir.hpp"
#include "services/instances/sidecar_pid_file.hpp"

namespace vantrel::services {

using types::api::ControlRequest;
using types::api::DaemonStatus;

namespace fs = std::filesystem;

Result<std::vector<SidecarEntry>> discover_sidecars() {
  Result<fs::path> dir = runtime_dir();
  if (!dir) return dir.error();
  sweep_stale_instances(dir.value());
  std::optional<std::string> cwd = canonical_cwd_text();
  if (!cwd) return std::vector<SidecarEntry>{};
  return sidecars_serving(dir.value(), *cwd);
}

std::vector<SidecarEntry> sidecars_serving(const fs::path& runtime_dir, std::string_view cwd) {
  std::vector<SidecarEntry> entries;
  for (auto& [key, pid_path] : list_instance_pid_files(runtime_dir)) {
    std::optional<types::api::PidFile> record = read_live_pid_file(pid_path);
    if (!record || record->cwd != cwd) continue;
    entries.push_back(SidecarEntry{InstancePaths::for_key(runtime_dir, key), std::move(*record)});
  }
  return entries;
}

ControlOutcome control_query(const SidecarEntry& entry, ControlRequest request, const ControlLimits& limits) {
  return query_control_socket(entry.paths.socket_path, request, limits);
}

std::optional<DaemonStatus> discover_running() {
  Result<std::vector<SidecarEntry>> entries = discover_sidecars();
  if (!entries) return std::nullopt;
  for (const SidecarEntry& entry : entries.value()) {
    ControlOutcome outcome = control_query(entry, ControlRequest::Status);
    if (const auto* answer = outcome.answer(); answer && answer->status()) return *answer->status();
    if (const AppError* failure = outcome.failure()) {
      output::debug_log("SIDECAR", "discover_running: control query failed: {}", failure->message());
    }
  }
  return std::nullopt;
}

namespace {

std::string ambiguous_stop_message(const std::vector<SidecarEntry>& entries) {
  std::string message =
      "multiple sidecars are running for this directory; refusing to guess which to stop.\n\n"
      "         Re-run with one of:\n";
  for (const SidecarEntry& entry : entries) {
    const auto& claude_pid = entry.pid_file.claude_pid;
    message += fmt::format("  vantrel code --stop --claude-pid {}\n",
                           claude_pid ? std::to_string(*claude_pid) : std::string("<PID>"));
  }
  message += "  vantrel code --stop --all   # stop all of them";
  return message;
}

}  // namespace

Result<std::vector<SidecarEntry>> select_stop_targets(const std::vector<SidecarEntry>& entries,
                                                      const StopFilter& filter) {
  if (entries.empty()) return std::vector<SidecarEntry>{};
  if (filter.claude_pid) {
    std::vector<SidecarEntry> matching;
    for (const SidecarEntry& entry : entries) {
      if (entry.pid_file.claude_pid == filter.claude_pid) matching.push_back(entry);
    }
    return matching;
  }
  if (entries.size() == 1 || filter.all) return entries;
  return AppError::other(ambiguous_stop_message(entries));
}

}  // namespace vantrel::services
