/*
 * Writes the debug trace to a file opened by DebugLog::init and lets any thread append to it. A
 * record passes the on/off flag, is formatted, and is then written under the file lock. The path
 * has a lock of its own, so asking for it does not wait for a write. The functions in debug_logger
 * forward to the one log of the process, some adding a fixed tag.
 */
#include "output/debug_log.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "output/local_ignore.hpp"

namespace vantrel::output {

namespace {

const std::string kRule(80, '=');

void warn(std::string_view what, std::string_view reason) {
  std::string text = fmt::format("Warning: {}: {}\n", what, reason);
  std::fwrite(text.data(), 1, text.size(), stderr);
}

// A `.vantrel` committed as a link would have the log, and the replacement of
// "debug-latest.log", happen in whatever directory it names.
bool is_symbolic_link(const std::filesystem::path& path) {
  // symlink_status looks at the link itself rather than its target. A path that does not exist yet
  // yields false, so a first run goes on to create the directory.
  std::error_code ignored;
  return std::filesystem::is_symlink(std::filesystem::symlink_status(path, ignored));
}

}  // namespace

DebugLog::DebugLog(std::filesystem::path directory, Clock clock)
    : directory_(std::move(directory)), clock_(std::move(clock)) {}

// The flag is set before the file is opened because the session header goes through log(), which
// drops records while logging is off. Switching off leaves the file open and its path known;
// records are just skipped.
void DebugLog::init(bool enabled) {
  enabled_.exchange(enabled);
  if (enabled) open_file();
}

void DebugLog::open_file() {
  std::string directory_warning = fmt::format("Could not create {} directory", directory_.string());
  if (is_symbolic_link(directory_)) {
    warn(directory_warning, "it is a symbolic link; refusing to write through it");
    return;
  }
  // An existing directory is no error for create_directories, so the error code alone decides.
  std::error_code error;
  std::filesystem::create_directories(directory_, error);
  if (error) {
    warn(directory_warning, error.message());
    return;
  }
  // The logs stay out of the repository's commits; a failure here costs no log.
  (void)create_local_ignore(directory_);
  auto file = create_log_file(directory_, "debug", file_name_stamp(clock_()), error);
  if (!file) {
    warn("Could not open debug log", error.message());
    return;
  }
  // Both texts are copied out now, since the file is moved into the member below.
  std::string path_text = file->path().string();
  std::string bare_name = file->path().filename().string();
  {
    // The two locks are taken one after the other and not nested, so no lock order has to be kept.
    std::lock_guard lock(path_mutex_);
    path_text_ = path_text;
  }
  {
    std::lock_guard lock(file_mutex_);
    file_ = std::move(file);
    point_latest_link(directory_, "debug-latest.log", bare_name);
  }
  // Must stay outside the block above: log() takes file_mutex_ itself, and locking a std::mutex
  // twice in one thread is undefined behaviour.
  write_session_header(path_text);
}

void DebugLog::write_session_header(const std::string& path_text) {
  log("DEBUG", kRule);
  log("DEBUG", fmt::format("vantrel debug session started at {}", format_local_time(clock_(), "%Y-%m-%d %H:%M:%S")));
  log("DEBUG", fmt::format("Log file: {}", path_text));
  log("DEBUG", kRule);
}

// The time is read before the lock is taken, so records from different threads may land slightly
// out of time order.
void DebugLog::log(std::string_view component, std::string_view message) {
  if (!enabled()) return;
  // Built before the lock so the lock covers only the write.
  std::string record = fmt::format("[{}] [{}] {}\n", local_time_of_day_millis(clock_()), component, message);
  std::lock_guard lock(file_mutex_);
  if (file_) file_->write(record);
}

std::optional<std::string> DebugLog::file_path() const {
  std::lock_guard lock(path_mutex_);
  return path_text_;
}

DebugLog& process_debug_log() {
  // Initialization of a local static is thread-safe, so threads making the first call together get
  // the same log.
  static DebugLog* const log = new DebugLog();
  return *log;
}

namespace debug_logger {

void init(bool enabled) {
  process_debug_log().init(enabled);
}

bool is_enabled() noexcept {
  return process_debug_log().enabled();
}

void log(std::string_view component, std::string_view message) {
  process_debug_log().log(component, message);
}

void log_tui(std::string_view event, std::string_view details) {
  log("TUI", fmt::format("{}: {}", event, details));
}

// The context becomes a second bracket after the tag: context "sync" with message "timeout" ends
// the line with "[ERROR] [sync] timeout".
void log_error(std::string_view context, std::string_view message) {
  log("ERROR", fmt::format("[{}] {}", context, message));
}

void log_input(std::string_view event, std::string_view details) {
  log("INPUT", fmt::format("{}: {}", event, details));
}

void log_paste(std::uint64_t bytes, std::uint64_t chunks) {
  log("INPUT", fmt::format("paste: {} bytes in {} chunks", bytes, chunks));
}

void log_gateway(std::string_view event, std::string_view details) {
  log("GATEWAY", fmt::format("{}: {}", event, details));
}

std::optional<std::string> log_file_path() {
  return process_debug_log().file_path();
}

}  // namespace debug_logger

}  // namespace vantrel::output
