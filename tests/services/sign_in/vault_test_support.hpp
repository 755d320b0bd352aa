#pragma once

// Shared pieces of the vault tests: the config directory of a private home, a manager whose
// clock, sleep and debug log are recorded, and small file helpers.

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "services/client/api_client.hpp"
#include "services/sign_in/auth_manager.hpp"
#include "support/files.hpp"
#include "support/temp_env.hpp"

namespace vantrel::services::vault_test {

// Where the vault's files lie under a private home.
inline std::filesystem::path config_dir_of(const vantrel::testing::TempHome& home) {
  return home.config_home() / "vantrel";
}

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
        .log =
            [this](std::string_view component, std::string_view message) {
              log_lines.push_back("[" + std::string(component) + "] " + std::string(message));
            },
    };
  }
};

using vantrel::testing::file_mode;
using vantrel::testing::read_file;
using vantrel::testing::write_file;

}  // namespace vantrel::services::vault_test
