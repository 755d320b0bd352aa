#pragma once
// Clearing away the files of sidecars that are gone, and setting up a new session's private
// instance directory. Several processes may sweep at once; nothing here locks. A sweep removes
// only instances whose pid file is unreadable, not a record, or names a dead process, and pid
// files are replaced whole (write_pid_file), so a live sidecar's files survive.

#include <cstddef>
#include <filesystem>

#include "errors/result.hpp"
#include "services/instances/instance_paths.hpp"

namespace vantrel::services {

// Removes every stale instance of `runtime_dir`: its control socket, its instance directory
// (a symbolic link there is removed, not followed) and its pid file; its log stays for a while. A
// socket that a stale record names is removed only when it lies in `runtime_dir` and is this
// user's; a pid file of another user is left alone. Then removes what dead pid-file writers left
// behind (remove_dead_writers_temporaries) and the older logs (remove_old_sidecar_logs). Returns
// the number of instances removed; never fails.
std::size_t sweep_stale_instances(const std::filesystem::path& runtime_dir);

// How many logs of ended sidecars the sweep keeps, for a look after the session.
inline constexpr std::size_t kKeptSidecarLogs = 5;

// The logs ("{key}.log") of sidecars that are gone (no pid file of that key) beyond the `keep`
// most recently written: removed when they are regular files of this user (a link or anything
// else is left alone, never followed). Returns how many were removed; never fails.
std::size_t remove_old_sidecar_logs(const std::filesystem::path& runtime_dir, std::size_t keep = kKeptSidecarLogs);

// A sidecar killed while it wrote its pid file leaves the writer's hidden temporary file
// (".{key}.pid.tmp-{pid}-{n}") behind. Removes such files when they are regular files of this
// user (a link or anything else with that name is left alone, never followed) and the process
// named in the name no longer exists; a live writer's file is never touched. Returns how many
// were removed; never fails.
std::size_t remove_dead_writers_temporaries(const std::filesystem::path& runtime_dir);

// Sweeps the pid file's directory, then creates the instance directory private (0700).
Result<void> prepare_runtime(const InstancePaths& paths);

}  // namespace vantrel::services
