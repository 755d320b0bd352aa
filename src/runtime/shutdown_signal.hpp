#pragma once
// The one shutdown signal of a runtime: triggered once, seen by everyone.
//
// Long-running tasks either await it (`co_await signal.wait()`), use it as an interruptible
// sleep (`while (!co_await signal.wait_for(interval)) { periodic work }`), or poll it
// (`triggered()`) between steps. Plain threads use the blocking waits. Triggering is
// thread-safe, idempotent and can never be undone.

#include <chrono>
#include <memory>

#include "runtime/task.hpp"

namespace vantrel::runtime {

class ShutdownSignal {
 public:
  ShutdownSignal();
  ~ShutdownSignal();
  ShutdownSignal(const ShutdownSignal&) = delete;
  ShutdownSignal& operator=(const ShutdownSignal&) = delete;

  // Wakes every waiter, now and in the future.
  void trigger();
  bool triggered() const;

  // Completes once the signal is triggered (at once when it already is).
  Task<void> wait();
  // Waits at most `timeout`; true when the signal was triggered.
  Task<bool> wait_for(std::chrono::steady_clock::duration timeout);

  // The same waits for plain threads; they block the calling thread. Never call them on a
  // runtime I/O thread.
  void wait_blocking();
  bool wait_blocking_for(std::chrono::steady_clock::duration timeout);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantrel::runtime
