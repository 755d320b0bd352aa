#include "services/instances/instance_sweep.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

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

}  // namespace

std::size_t sweep_stale_instances(const fs::path& runtime_dir) {
  std::size_t removed = 0;
  for (const auto& [key, pid_path] : list_instance_pid_files(runtime_dir)) {
    if (!is_own_entry(pid_path)) continue;
    Result<types::api::PidFile> record = read_pid_file(pid_path);
    if (record && runtime::pid_file_names_live_sidecar(record.value())) continue;
    remove_instance(runtime_dir, key, pid_path, record);
    ++removed;
  }
  return removed;
}

Result<void> prepare_runtime(const InstancePaths& paths) {
  if (paths.pid_path.has_parent_path()) sweep_stale_instances(paths.pid_path.parent_path());
  return make_private_dir(paths.instance_dir);
}

}  // namespace vantrel::services
