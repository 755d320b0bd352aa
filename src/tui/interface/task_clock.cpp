/*
 * Provides waits on a replaceable monotonic clock and a fixed-rate interval built on them.
 */
#include "tui/interface/task_clock.hpp"

#include <stdexcept>

namespace vantrel::tui {

TaskClock TaskClock::system() {
  return TaskClock{
      .now = [] { return std::chrono::steady_clock::now(); },
      .sleep_until = [](time_point deadline) -> runtime::Task<void> {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left > duration::zero()) co_await runtime::sleep_for(left);
      },
  };
}

runtime::Task<void> TaskClock::sleep_for(duration pause) const {
  co_await sleep_until(now() + pause);
}

TaskInterval::TaskInterval(TaskClock clock, TaskClock::duration period)
    : clock_(std::move(clock)), period_(period), next_(clock_.now()) {
  // With a zero period the deadline would never advance, and a loop over tick() would spin without
  // waiting.
  if (period_ <= TaskClock::duration::zero()) throw std::invalid_argument("a task interval needs a positive period");
}

// Deadlines advance from the previous deadline, not from now, so delays don't add up. With a 30 s
// period started at 0 and a task busy until 95, the ticks for 30, 60 and 90 complete at once and
// the next waits until 120.
runtime::Task<void> TaskInterval::tick() {
  if (clock_.now() < next_) co_await clock_.sleep_until(next_);
  next_ += period_;
}

}  // namespace vantrel::tui
