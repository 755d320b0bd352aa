#pragma once
// A value shared between the interface and background work: each access takes the lock for one
// copy or one replacement, never longer.
//
//   auto plan = std::make_shared<tui::ActivePlanCell>();
//   plan->replace(captured);            // a background task
//   auto shown = plan->read();          // the interface, once per frame

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "session/plan_files.hpp"

namespace vantrel::tui {

template <typename T>
class SharedCell {
 public:
  SharedCell() = default;
  explicit SharedCell(T value) : value_(std::move(value)) {}
  T read() const {
    std::shared_lock lock(mutex_);
    return value_;
  }
  void replace(T value) {
    std::unique_lock lock(mutex_);
    value_ = std::move(value);
  }
  // Runs `change` on the value under the write lock: a decision and its write in one step.
  template <typename F>
  void update(F&& change) {
    std::unique_lock lock(mutex_);
    std::forward<F>(change)(value_);
  }

 private:
  mutable std::shared_mutex mutex_;
  T value_{};
};

using ActivePlanCell = SharedCell<std::optional<session::CapturedPlan>>;
// What the sidebar shows of the project's active blueprint (written by the blueprint poll).
struct BlueprintDisplay {
  std::string name;
  std::string status;
  std::optional<std::string> current_task;  // from the task context file
  std::uint32_t total_tasks = 0;            // the blueprint's task_count, 0 when absent
  std::uint32_t completed_tasks = 0;        // its completed_task_count, 0 when absent
  bool operator==(const BlueprintDisplay&) const = default;
};

using ActiveBlueprintCell = SharedCell<std::optional<BlueprintDisplay>>;

// The event buffer's counters as the sidebar shows them (written by the sidebar refresh).
struct SessionCounters {
  std::uint32_t turns = 0;
  std::uint32_t compactions = 0;
  bool operator==(const SessionCounters&) const = default;
};
using SessionCountersCell = SharedCell<SessionCounters>;

// The convention challenges as the sidebar shows them: only the rows it can draw, and how many
// there are in all, however many the session's tracker holds.
inline constexpr std::size_t challenge_rows_shown = 5;
struct ChallengeEntry {
  std::string name;
  std::optional<std::string> decision;
  std::chrono::system_clock::time_point raised_at;
  bool operator==(const ChallengeEntry&) const = default;
};
struct ChallengeList {
  std::vector<ChallengeEntry> first;  // at most challenge_rows_shown, oldest first
  std::uint64_t count = 0;
  // Set by the interface when the session's challenges are cleared (a restart or a new agent
  // session): challenges raised before it are no longer shown.
  std::optional<std::chrono::system_clock::time_point> cleared_at;
  bool operator==(const ChallengeList&) const = default;
};
using ChallengeCell = SharedCell<ChallengeList>;

}  // namespace vantrel::tui
