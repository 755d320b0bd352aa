#pragma once

#include <filesystem>

namespace vantrel::testing {

// Makes `dir` the working directory for the life of the object and goes back afterwards. The
// working directory is process-wide: use it from the test's own thread.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::filesystem::path& dir) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~ScopedCwd() { std::filesystem::current_path(previous_); }
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  std::filesystem::path previous_;
};

}  // namespace vantrel::testing
