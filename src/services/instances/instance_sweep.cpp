#include "services/instances/instance_sweep.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <system_error>
#include <vector>

#include "runtime/atomic_file.hpp"
#include "runtime/process_liveness.hpp"
#include "services/instances/runtime_dir.hpp"
#include "services/instances/sidecar_pid_file.hpp"

namespace vantrel::services {

namespace fs = std::filesystem;

namespace {

// The socket a dead sidecar's record names. The record is only trusted to name a socket of this
// user inside the runtime directory: any other kind of file, another user's socket or a path
// elsewhere is not the sidecar's and stays.
void remove_recorded_socket(const fs::path& runtime_dir, const Result<types::api::PidFile>& record) {
  if (!record || record.value().socket_path.empty()) return;
  fs::path socket = fs::path(record.value().socket_path).lexically_normal();
  if (socket.parent_path() != runtime_dir.lexically_normal()) return;
  struct stat status {};
  if (::lstat(socket.c_str(), &status) == 0 && S_ISSOCK(status.st_mode) && status.st_uid == ::geteuid()) {
    ::unlink(socket.c_str());
  }
}

void remove_instance(const fs::path& runtime_dir, const std::string& key, const fs::path& pid_path,
                     const Result<types::api::PidFile>& record) {
  remove_recorded_socket(runtime_dir, record);
  InstancePaths paths = InstancePaths::for_key(runtime_dir, key);
  std::error_code ignored;
  fs::remove(paths.socket_path, ignored);
  fs::remove_all(paths.instance_dir, ignored);
  fs::remove(pid_path, ignored);
}

// A pid file that is not this user's was not written by one of this user's sidecars: what it
// says is not acted on, and it is not this user's to remove.
bool is_own_entry(const fs::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && status.st_uid == ::geteuid();
}

// The temporary of a pid-file writer: ".{key}.pid.tmp-{pid}-{n}" with an instance key, a regular
// file of this user. Returns the writer's pid.
std::optional<std::uint32_t> pid_file_temporary_writer(const fs::path& path) {
  std::optional<runtime::TemporaryOrigin> origin = runtime::temporary_origin(path.filename().native());
  if (!origin) return std::nullopt;
  fs::path target(origin->target_name);
  if (target.extension() != ".pid" || !is_instance_key(target.stem().native())) return std::nullopt;
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) {
    return std::nullopt;
  }
  return origin->writer_pid;
}

// Calls `visit` with the path of each entry of `dir`; nothing when it cannot be read.
template <class Visit>
void for_each_runtime_entry(const fs::path& dir, Visit visit) {
  std::error_code error;
  fs::directory_iterator entries(dir, error);
  if (error) return;
  for (fs::directory_iterator end; entries != end; entries.increment(error)) {
    if (error) break;
    visit(entries->path());
  }
}

}  // namespace

std::size_t remove_old_sidecar_logs(const fs::path& runtime_dir, std::size_t keep) {
  struct Log {
    fs::path path;
    struct timespec modified;
  };
  std::vector<Log> logs;
  for_each_runtime_entry(runtime_dir, [&](const fs::path& path) {
    if (path.extension() != ".log" || !is_instance_key(path.stem().native())) return;
    // A live sidecar (its pid file is still there) keeps its log.
    const fs::path pid = InstancePaths::for_key(runtime_dir, path.stem().string()).pid_path;
    if (::access(pid.c_str(), F_OK) == 0) return;
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) return;
    logs.push_back({path, status.st_mtim});
  });
  if (logs.size() <= keep) return 0;
  std::sort(logs.begin(), logs.end(), [](const Log& a, const Log& b) {
    if (a.modified.tv_sec != b.modified.tv_sec) return a.modified.tv_sec > b.modified.tv_sec;
    if (a.modified.tv_nsec != b.modified.tv_nsec) return a.modified.tv_nsec > b.modified.tv_nsec;
    return a.path > b.path;
  });
  std::size_t removed = 0;
  for (std::size_t i = keep; i < logs.size(); ++i) {
    // unlink never follows a link, even one swapped in since the check.
    if (::unlink(logs[i].path.c_str()) == 0) ++removed;
  }
  return removed;
}

std::size_t remove_dead_writers_temporaries(const fs::path& runtime_dir) {
  std::size_t removed = 0;
  for_each_runtime_entry(runtime_dir, [&removed](const fs::path& path) {
    std::optional<std::uint32_t> writer = pid_file_temporary_writer(path);
    // A writer that still exists may be between its write and its rename (a reused pid only
    // delays the clean-up until that process ends).
    if (!writer || runtime::process_exists(*writer)) return;
    // unlink never follows a link, even one swapped in since the check.
    if (::unlink(path.c_str()) == 0) ++removed;
  });
  return removed;
}

std::size_t sweep_stale_instances(const fs::path& runtime_dir) {
  std::size_t removed = 0;
  for (const auto& [key, pid_path] : list_instance_pid_files(runtime_dir)) {
    if (!is_own_entry(pid_path)) continue;
    Result<types::api::PidFile> record = read_pid_file(pid_path);
    if (record && runtime::pid_file_names_live_sidecar(record.value())) continue;
    remove_instance(runtime_dir, key, pid_path, record);
    ++removed;
  }
  remove_dead_writers_temporaries(runtime_dir);
  remove_old_sidecar_logs(runtime_dir);
  return removed;
}

Result<void> prepare_runtime(const InstancePaths& paths) {
  if (paths.pid_path.has_parent_path()) sweep_stale_instances(paths.pid_path.parent_path());
  return make_private_dir(paths.instance_dir);
}

}  // namespace vantrel::services
