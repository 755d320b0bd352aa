#pragma once
// Test helpers of the interface's tests: an agent of our own (a bash script named claude, first
// on the PATH given to it), a wait for the agent's output, and a clock the test moves by hand.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "support/temp_env.hpp"
#include "tui/app/app.hpp"

namespace vantrel::tui::test {

class ScriptedAgent {
 public:
  explicit ScriptedAgent(const std::string& body) {
    std::ofstream(dir_.path() / "claude") << "#!/bin/bash\n" << body << "\n";
    std::filesystem::permissions(dir_.path() / "claude", std::filesystem::perms::owner_all);
  }
  std::map<std::string, std::string> env() const {
    return {{"PATH", dir_.path().string() + ":" + std::getenv("PATH")}};
  }

 private:
  testing::TempDir dir_;
};

// Takes in the agent's output until `done` holds (true) or 10 s passed (false).
inline bool pump_until(App& app, const std::function<bool()>& done) {
  using namespace std::chrono_literals;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    app.process_pty_output();
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

struct ManualClock {
  std::shared_ptr<std::chrono::steady_clock::time_point> now = std::make_shared<std::chrono::steady_clock::time_point>(
      std::chrono::steady_clock::time_point{} + std::chrono::hours(1000));
  MonotonicClock function() const {
    return [now = now] { return *now; };
  }
  void advance(std::chrono::steady_clock::duration by) const { *now += by; }
};

}  // namespace vantrel::tui::test
