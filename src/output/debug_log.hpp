#pragma once

// The diagnostic trace written under --debug: one file per run in ".vantrel" under the
// working directory, one line per record: "[HH:MM:SS.mmm] [COMPONENT] message".
//
// Everyday use from any layer and any thread:
//
//   output::debug_log("API", "GET /api/v1/organizations");
//   output::debug_log("SYNC", "uploaded {} events in {} ms", count, elapsed);
//   if (output::is_debug_enabled()) { ...expensive diagnostics... }
//
// While logging is off a call costs one atomic read (the formatting overload skips its
// formatting too). The component tag is free text, upper case by convention.

#include <fmt/format.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "output/local_time.hpp"
#include "output/log_file.hpp"

namespace vantrel::output {

// One debug log: the on/off switch, the open file and its path. The process has one
// (process_debug_log()); tests build their own with a fixed clock and directory.
class DebugLog {
 public:
  explicit DebugLog(std::filesystem::path directory = ".vantrel", Clock clock = system_now);

  // Switches logging on or off; when on, creates the directory and opens a new log file,
  // pointing "debug-latest.log" at it. Never fails: problems become warnings on stderr, and
  // logging then stays on with no file, so records are dropped.
  void init(bool enabled);

  bool enabled() const noexcept { return enabled_.load(std::memory_order_relaxed); }

  // Appends one record when logging is on and a file is open.
  void log(std::string_view component, std::string_view message);

  // The path of the open log as opened (".vantrel/debug-….log"), or nothing.
  std::optional<std::string> file_path() const;

 private:
  void open_file();
  void write_session_header(const std::string& path_text);

  std::atomic<bool> enabled_{false};
  std::filesystem::path directory_;
  Clock clock_;
  mutable std::mutex path_mutex_;
  std::optional<std::string> path_text_;
  std::mutex file_mutex_;
  std::optional<LogFile> file_;
};

// The debug log of this process. It is never destroyed, so tasks still running while the
// process exits can keep logging safely.
DebugLog& process_debug_log();

// The process's log under the names the rest of the program uses.
namespace debug_logger {

// Called once by the start-up steps with the value of --debug, before any command runs.
void init(bool enabled);
bool is_enabled() noexcept;
void log(std::string_view component, std::string_view message);

// Records with a fixed tag.
void log_tui(std::string_view event, std::string_view details);      // "TUI"   "{event}: {details}"
void log_error(std::string_view context, std::string_view message);  // "ERROR" "[{context}] {message}"
void log_input(std::string_view event, std::string_view details);    // "INPUT" "{event}: {details}"
void log_paste(std::uint64_t bytes, std::uint64_t chunks);           // "INPUT" "paste: {} bytes in {} chunks"
void log_gateway(std::string_view event, std::string_view details);  // "GATEWAY" "{event}: {details}"

// Where the debug log of this run lies, or nothing when none was opened.
std::optional<std::string> log_file_path();

// Opens a new log for the local model-API gateway in ~/.vantrel/logs (mode 0600, logs
// older than 7 days removed, "gateway-latest.log" pointed at it) and announces its path on
// stderr. Independent of --debug. Nothing when there is no home directory or it fails.
std::optional<LogFile> init_gateway_log();

}  // namespace debug_logger

// Short forms for everyday logging.
inline bool is_debug_enabled() noexcept {
  return debug_logger::is_enabled();
}

inline void debug_log(std::string_view component, std::string_view message) {
  debug_logger::log(component, message);
}

template <typename... Args>
void debug_log(std::string_view component, fmt::format_string<Args...> format, Args&&... args) {
  if (!is_debug_enabled()) return;
  debug_logger::log(component, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace vantrel::output
