#pragma once
// The time of the session's periodic tasks: a monotonic clock and a wait until a moment, both
// replaceable so that tests run the tasks on a clock of their own.
//
//   TaskInterval ticks(clock, std::chrono::seconds(30));
//   co_await ticks.tick();          // the first tick completes at once
//   for (;;) { co_await ticks.tick(); poll(); }
//
// A tick that is due while the task was busy (or the wait overslept) completes at once; ticks
// missed are all made up, one after the other, so the count of ticks follows the clock.

#include <chrono>
#include <functional>

#include "runtime/task.hpp"

namespace vantrel::tui {

struct TaskClock {
  using time_point = std::chrono::steady_clock::time_point;
  using duration = std::chrono::steady_clock::duration;

  std::function<time_point()> now;
  // Completes at `deadline` or later; cancellable like any awaited operation.
  std::function<runtime::Task<void>(time_point deadline)> sleep_until;

  // The steady clock and the runtime's timer.
  static TaskClock system();

  runtime::Task<void> sleep_for(duration pause) const;
};

class TaskInterval {
 public:
  // The first deadline is now.
  TaskInterval(TaskClock clock, TaskClock::duration period);

  // Waits for the next deadline (none when it has passed), then moves it one period on.
  runtime::Task<void> tick();

 private:
  TaskClock clock_;
  TaskClock::duration period_;
  TaskClock::time_point next_;
};

}  // namespace vantrel::tui
