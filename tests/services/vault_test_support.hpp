#pragma once

// Shared pieces of the vault tests: a private configuration home per test, a manager whose
// clock, sleep and debug log are recorded, and small file helpers.

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "services/api_client.hpp"
#include "services/auth_manager.hpp"

namespace vantrel::services::testing {

// Points XDG_CONFIG_HOME at a fresh temporary directory and clears the variables that
// change the vault's behaviour; restores everything afterwards.
class TemporaryConfigHome {
 public:
  TemporaryConfigHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vault-test-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    save("XDG_CONFIG_HOME");
    save("VANTREL_TOKEN");
    save("VANTREL_API_URL");
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::unsetenv("VANTREL_TOKEN");
    ::unsetenv("VANTREL_API_URL");
  }
  ~TemporaryConfigHome() {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  TemporaryConfigHome(const TemporaryConfigHome&) = delete;
  TemporaryConfigHome& operator=(const TemporaryConfigHome&) = delete;

  std::filesystem::path config_dir() const { return root_ / "config" / "vantrel"; }

 private:
  void save(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }

  std::filesystem::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// What a manager under test did besides touching files.
struct Recorder {
  std::int64_t now = 1'700'000'000;
  std::vector<std::chrono::milliseconds> sleeps;
  std::vector<std::string> log_lines;  // "[COMPONENT] message"
  std::function<void()> on_sleep;      // runs during each sleep, e.g. to repair a file

  AuthManager::Hooks hooks() {
    return AuthManager::Hooks{
        .now_unix_seconds = [this] { return now; },
        .sleep =
            [this](std::chrono::milliseconds delay) {
              sleeps.push_back(delay);
              if (on_sleep) on_sleep();
            },
        .log = [this](std::string_view component,
                      std::string_view message) { log_lines.push_back("[" + std::string(component) + "] " + std::string(message)); },
    };
  }
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

inline unsigned permissions_of(const std::filesystem::path& path) {
  struct stat metadata {};
  if (::stat(path.c_str(), &metadata) != 0) return 0;
  return metadata.st_mode & 0777;
}

}  // namespace vantrel::services::testing
