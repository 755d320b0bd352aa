#pragma once
// The pid file by which a running sidecar announces itself ("{key}.pid" in the runtime
// directory; the record is types/api/pid_file.hpp). Whether the process it names still runs is
// runtime::pid_file_names_live_sidecar.
//
//   PidFile record = current_pid_file(paths.socket_path);
//   record.claude_pid = agent_pid;
//   if (auto written = write_pid_file(record, paths.pid_path); !written) …

#include <filesystem>
#include <optional>

#include "errors/result.hpp"
#include "types/api/pid_file.hpp"

namespace vantrel::services {

// This process's record for a sidecar listening on `socket_path`, without an agent pid.
types::api::PidFile current_pid_file(const std::filesystem::path& socket_path);

// Writes the record (mode 0600) to a temporary file beside `pid_path` and renames it over the
// path, so a concurrent sweep never reads half a record and takes a live sidecar for dead.
// File errors are Io.
Result<void> write_pid_file(const types::api::PidFile& record, const std::filesystem::path& pid_path);

// The record in the file: Io when it cannot be read as UTF-8 text (also when it is a symbolic
// link, not a regular file, not this user's or over 1 MiB), Json when it is not a record.
Result<types::api::PidFile> read_pid_file(const std::filesystem::path& path);

// The record only when it reads and its process is still the one that wrote it.
std::optional<types::api::PidFile> read_live_pid_file(const std::filesystem::path& path);

}  // namespace vantrel::services
