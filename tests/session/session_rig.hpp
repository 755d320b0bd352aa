#pragma once
// Shared pieces of the session-service tests: a clock the test moves, the event buffer's tick
// given by hand, a home of its own, and the process's debug log captured for a scope.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "output/debug_log.hpp"
#include "runtime/runtime.hpp"
#include "session/agent_files.hpp"
#include "session/event_buffer.hpp"
#include "support/captured_debug_log.hpp"
#include "support/files.hpp"
#include "support/temp_env.hpp"

namespace vantrel::testing {}

namespace vantrel::session::testing {

// The program's test rig (tests/support, namespace vantrel::testing) answers to testing:: here
// too, so that a test names both alike whichever of them its unit declares first.
using namespace ::vantrel::testing;

// A monotonic clock that moves only when the test says so.
class ManualClock {
 public:
  std::chrono::steady_clock::time_point now() const { return start_ + std::chrono::nanoseconds(offset_.load()); }
  void advance(std::chrono::steady_clock::duration by) {
    offset_ += std::chrono::duration_cast<std::chrono::nanoseconds>(by).count();
  }
  std::function<std::chrono::steady_clock::time_point()> function() {
    return [this] { return now(); };
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::atomic<std::int64_t> offset_{0};
};

// Ticks of the event buffer given by the test: tick() returns once the buffer has handled the
// tick, uploads included.
class ManualTicks final : public EventTicks {
 public:
  explicit ManualTicks(runtime::Runtime&) {}

  // Looks every millisecond: a wait that a command cancels leaves nothing behind.
  runtime::Task<void> due() override {
    while (!pending()) co_await runtime::sleep_for(std::chrono::milliseconds(1));
  }

  void handled() override {
    std::lock_guard lock(mutex_);
    ++handled_;
    changed_.notify_all();
  }

  // False when the buffer did not handle the tick within 20 s.
  bool tick() {
    std::unique_lock lock(mutex_);
    const std::size_t target = ++sent_;
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return handled_ >= target; });
  }

 private:
  bool pending() {
    std::lock_guard lock(mutex_);
    return sent_ > handled_;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t sent_ = 0;
  std::size_t handled_ = 0;
};

using vantrel::testing::CapturedDebugLog;

// A home directory of its own with ~/.claude/projects, handed in through a lookup.
struct AgentHomeDir {
  vantrel::testing::TempDir dir{"vantrel-agent-home"};
  std::filesystem::path home = dir.path() / "home";
  std::filesystem::path projects = home / ".claude" / "projects";
  HomeLookup lookup = [home = home] { return std::optional<std::filesystem::path>(home); };

  AgentHomeDir() { std::filesystem::create_directories(projects / "p"); }
  std::filesystem::path write(const std::filesystem::path& relative, std::string_view content) const {
    vantrel::testing::write_file(home / relative, content);
    return home / relative;
  }
};

}  // namespace vantrel::session::testing
