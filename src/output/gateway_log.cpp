/*
 * Opens a log file for the gateway, separate from the debug log. open_gateway_log creates the
 * directory, clears out old logs, creates the new file with its heading, moves the "latest" link
 * and announces the path on stderr. The open file is handed to the caller, and nothing here keeps
 * hold of it.
 */
#include "output/gateway_log.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <string_view>

#include "config/directories.hpp"
#include "output/debug_log.hpp"

namespace vantrel::output {

namespace {

// Seven days of 86,400 seconds.
constexpr std::chrono::seconds kGatewayLogMaxAge{604'800};

void write_stderr(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
}

// Limits the clean-up to this log's own files, so "debug-1.log" in the same directory is left
// alone. The "latest" name fits the pattern too and is excluded by hand, or an old link would be
// deleted.
bool is_gateway_log_name(std::string_view name) {
  return name.size() > 7 && name.starts_with("gateway-") && name.ends_with(".log") && name != "gateway-latest.log";
}

std::optional<TimePoint> modification_time(const std::filesystem::path& path) {
  struct stat info {};
  // lstat gives the time of a link itself, not of the file it points to. When it fails there is no
  // time, and the caller keeps the entry.
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  auto since_epoch = std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(since_epoch));
}

}  // namespace

void remove_old_gateway_logs(const std::filesystem::path& logs_dir, TimePoint now) {
  const TimePoint cutoff = now - kGatewayLogMaxAge;
  std::error_code error;
  // Stepped with an error code: a listing that fails half-way ends the clean-up quietly.
  for (std::filesystem::directory_iterator entry(logs_dir, error), end; !error && entry != end;
       entry.increment(error)) {
    if (!is_gateway_log_name(entry->path().filename().string())) continue;
    auto modified = modification_time(entry->path());
    // A file exactly seven days old stays; it has to be older than the cutoff.
    if (modified && *modified < cutoff) {
      // A separate error code, because the loop stops once `error` is set; one file that cannot be
      // deleted must not end the clean-up.
      std::error_code ignored;
      std::filesystem::remove(entry->path(), ignored);
    }
  }
}

std::optional<LogFile> open_gateway_log(const std::filesystem::path& logs_dir, const Clock& clock) {
  std::error_code error;
  std::filesystem::create_directories(logs_dir, error);
  if (error) {
    write_stderr(fmt::format("Warning: Could not create ~/.vantrel/logs: {}\n", error.message()));
    return std::nullopt;
  }
  remove_old_gateway_logs(logs_dir, clock());

  auto file = create_log_file(logs_dir, "gateway", file_name_stamp(clock()), error);
  if (!file) {
    write_stderr(fmt::format("Warning: Could not create gateway log: {}\n", error.message()));
    return std::nullopt;
  }
  std::string path_text = file->path().string();
  // The heading is written directly to the file, so it appears whether or not --debug is on.
  file->write(
      fmt::format("=== LLM Gateway Log Started {} ===\nLog file: {}\n", local_display_time(clock()), path_text));
  point_latest_link(logs_dir, "gateway-latest.log", file->path().filename().string());
  write_stderr(fmt::format("Gateway log: {}\n", path_text));
  return file;
}

std::optional<LogFile> debug_logger::init_gateway_log() {
  auto home = config::home_dir();
  // Without a home directory this returns quietly, whereas the failures in open_gateway_log print
  // a warning.
  if (!home) return std::nullopt;
  return open_gateway_log(*home / ".vantrel" / "logs", system_now);
}

}  // namespace vantrel::output
