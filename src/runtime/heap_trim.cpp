#include "runtime/heap_trim.hpp"

#include <malloc.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "runtime/background_thread.hpp"

namespace vantrel::runtime {

namespace {

using TrimClock = std::chrono::steady_clock;
constexpr auto trim_delay = std::chrono::milliseconds(200);

struct TrimPlan {
  std::mutex mutex;
  TrimClock::time_point due;
  bool pending = false;  // a trim job is queued or waiting for `due`
};

TrimPlan& trim_plan() {
  static TrimPlan plan;
  return plan;
}

BackgroundThread& trim_thread() {
  static BackgroundThread thread;
  return thread;
}

// Waits until no ask has come for the whole delay, then trims.
void trim_when_quiet() {
  TrimPlan& plan = trim_plan();
  for (;;) {
    std::unique_lock lock(plan.mutex);
    const TrimClock::time_point due = plan.due;
    if (TrimClock::now() >= due) {
      plan.pending = false;
      break;
    }
    lock.unlock();
    std::this_thread::sleep_until(due);
  }
  ::malloc_trim(0);
}

}  // namespace

void trim_heap_soon() {
  TrimPlan& plan = trim_plan();
  std::lock_guard lock(plan.mutex);
  plan.due = TrimClock::now() + trim_delay;
  if (plan.pending) return;
  plan.pending = true;
  trim_thread().post(trim_when_quiet);
}

}  // namespace vantrel::runtime
