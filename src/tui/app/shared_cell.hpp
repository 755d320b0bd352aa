#pragma once
// A value shared between the interface and background work: each access takes the lock for one
// copy or one replacement, never longer.
//
//   auto plan = std::make_shared<tui::ActivePlanCell>();
//   plan->replace(captured);            // a background task
//   auto shown = plan->read();          // the interface, once per frame

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>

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

}  // namespace vantrel::tui
