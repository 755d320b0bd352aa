#include "services/instances/sidecar_pid_file.hpp"

#include <unistd.h>

#include "json/json.hpp"
#include "runtime/atomic_file.hpp"
#include "runtime/process_liveness.hpp"
#include "services/instances/instance_paths.hpp"
#include "services/instances/own_process.hpp"
#include "text/text_file.hpp"
#include "text/utf8.hpp"

namespace vantrel::services {

using types::api::PidFile;

PidFile current_pid_file(const std::filesystem::path& socket_path) {
  runtime::RecordedProcess self = own_process_identity();
  PidFile record;
  record.pid = self.pid;
  record.started_at_unix = unix_now_seconds();
  record.exe_canonical = std::move(self.exe_canonical);
  record.socket_path = text::decode_utf8_lossy(socket_path.native());
  record.start_ticks = self.start_ticks;
  record.cwd = canonical_cwd_text().value_or("");
  return record;
}

Result<void> write_pid_file(const PidFile& record, const std::filesystem::path& pid_path) {
  if (std::error_code error = runtime::write_file_atomically(pid_path, json::write_compact(record), 0600)) {
    return AppError::io(error);
  }
  return Result<void>::success();
}

Result<PidFile> read_pid_file(const std::filesystem::path& path) {
  // Only the user's own record is believed: it decides which files a sweep removes.
  text::FileRead file = text::read_utf8_file(path, {.final_link = text::FinalLink::refuse, .owner = ::geteuid()});
  if (!file.content) return AppError::io(file.message);
  json::ReadResult<PidFile> record = json::read_text<PidFile>(*file.content);
  if (!record) return AppError::json(record.error().to_string());
  return std::move(record).value();
}

std::optional<PidFile> read_live_pid_file(const std::filesystem::path& path) {
  Result<PidFile> record = read_pid_file(path);
  if (!record || !runtime::pid_file_names_live_sidecar(record.value())) return std::nullopt;
  return std::move(record).value();
}

}  // namespace vantrel::services
