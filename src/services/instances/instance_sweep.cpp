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

// The socket a dead sidecar's record names. The record is only trusted to name a socket: any
// other kind of file at that path is not the sidecar's and stays.
void remove_recorded_socket(const Result<types::api::PidFile>& record) {
  if (!record || record.value().socket_path.empty()) return;
  const std::string& socket = record.value().socket_path;
  struct stat status {};
  if (::lstat(socket.c_str(), &status) == 0 && S_ISSOCK(status.st_mode)) ::unlink(socket.c_str());
}

void remove_instance(const fs::path& runtime_dir, const std::string& key, const fs::path& pid_path,
                     const Result<types::api::PidFile>& record) {
  remove_recorded_socket(record);
  InstancePaths paths = InstancePaths::for_key(runtime_dir, key);
  std::error_code ignored;
  fs::remove(paths.socket_path, ignored);
  fs::remove_all(paths.instance_dir, ignored);
  fs::remove(pid_path, ignored);
}

}  // namespace

std::size_t sweep_stale_instances(const fs::path& runtime_dir) {
  std::size_t removed = 0;
  for (const auto& [key, pid_path] : list_instance_pid_files(runtime_dir)) {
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
