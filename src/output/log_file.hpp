#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace vantrel::output {

// An open, append-only log file that this process created. Move-only; closes on destruction.
class LogFile {
 public:
  LogFile(int fd, std::filesystem::path path);
  LogFile(LogFile&& other) noexcept;
  LogFile& operator=(LogFile&& other) noexcept;
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  ~LogFile();

  // Appends the text; write errors are ignored, as a log must never break its caller.
  // Each call is one append, so lines written by separate calls do not mix.
  void write(std::string_view text) const;

  const std::filesystem::path& path() const { return path_; }
  int fd() const { return fd_; }

 private:
  int fd_;
  std::filesystem::path path_;
};

// Creates "<prefix>-<stamp>.log" in `directory` with mode 0600. The file name is never
// reused: when it exists already (another process started in the same second) the next free
// of "<prefix>-<stamp>-2.log", "-3", … is taken. A symbolic link at the final component is
// never followed. On failure returns nothing and sets `error`.
std::optional<LogFile> create_log_file(const std::filesystem::path& directory, std::string_view prefix,
                                       std::string_view stamp, std::error_code& error);

// Replaces the symbolic link `link_name` in `directory` with one pointing at the bare
// `target_name`, so it resolves inside the directory. Errors are ignored.
void point_latest_link(const std::filesystem::path& directory, std::string_view link_name,
                       const std::string& target_name);

}  // namespace vantrel::output
