/*
 * Decides whether a recorded pid still belongs to the process that was recorded, by probing the
 * pid and comparing what /proc says of it with the record. Pid files and registry entries both go
 * through recorded_process_is_running, which starts with the cheap probe and reads /proc only for
 * the parts the record holds. A part that is recorded but cannot be read counts as a mismatch.
 */
#include "runtime/process_liveness.hpp"

#include <sys/types.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string_view>
#include <system_error>

namespace vantrel::runtime {

namespace {

std::string proc_path(std::uint32_t pid, std::string_view entry) {
  return "/proc/" + std::to_string(pid) + "/" + std::string(entry);
}

// The fields of /proc/<pid>/stat after the command name, which is in parentheses and may itself
// hold spaces and parentheses: they begin after the last ")". The first of them is field 3.
std::optional<std::string> stat_fields_after_name(std::uint32_t pid) {
  std::ifstream file(proc_path(pid, "stat"));
  if (!file) return std::nullopt;
  std::string line;
  std::getline(file, line);
  std::size_t close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  return line.substr(close + 1);
}

}  // namespace

bool process_exists(std::uint32_t pid) {
  // 4294967295, for example, would become -1 as a pid_t, which kill takes as every process it may
  // signal.
  if (pid == 0 || pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::optional<std::uint64_t> process_start_ticks(std::uint32_t pid) {
  auto fields = stat_fields_after_name(pid);
  if (!fields) return std::nullopt;
  constexpr int start_time_field = 22;
  constexpr int first_field_after_name = 3;
  std::istringstream in(*fields);
  std::string field;
  // For "7 (a) b) S 1 ..." the text starts at "S", field 3, so the twentieth read leaves field 22
  // in `field`.
  for (int number = first_field_after_name; number <= start_time_field; ++number) {
    if (!(in >> field)) return std::nullopt;
  }
  std::uint64_t ticks = 0;
  auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), ticks);
  if (error != std::errc{} || end != field.data() + field.size()) return std::nullopt;
  return ticks;
}

std::optional<std::string> process_executable(std::uint32_t pid) {
  std::error_code error;
  std::filesystem::path path = std::filesystem::canonical(proc_path(pid, "exe"), error);
  if (error) return std::nullopt;
  return path.string();
}

bool recorded_process_is_running(const RecordedProcess& process) {
  if (!process_exists(process.pid)) return false;
  // An absent optional differs from every number, so an unreadable start time fails the check, as
  // an unreadable path does below.
  if (process.start_ticks != 0 && process_start_ticks(process.pid) != process.start_ticks) return false;
  if (!process.exe_canonical.empty() && process_executable(process.pid) != process.exe_canonical) return false;
  return true;
}

bool pid_file_names_live_sidecar(const types::api::PidFile& file) {
  return recorded_process_is_running({file.pid, file.start_ticks, file.exe_canonical});
}

bool registry_entry_is_live(const types::api::RegistryEntry& entry) {
  // Without this test a 0 would skip the start time comparison, and a reused pid could pass.
  if (entry.start_ticks == 0) return false;
  return recorded_process_is_running({entry.pid, entry.start_ticks, entry.exe_canonical});
}

}  // namespace vantrel::runtime
