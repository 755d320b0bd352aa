#pragma once
// A read-write lock for tasks: waiting suspends the task, never a thread.
//
//   runtime::AsyncRwLock lock;
//   {
//     auto guard = co_await lock.lock_shared();   // many readers at once
//     ...
//   }                                             // released when the guard goes
//   auto guard = co_await lock.lock();            // one writer, no readers
//
// Fair: waiters are served first in, first out. A reader that arrives while a writer waits
// queues behind it, so a steady stream of readers never starves a writer; when the head of
// the queue is a run of readers, the whole run is let in together.
//
// The lock must outlive its guards and its waiters. A waiting task resumes on its own
// executor. Guards may be released from any thread.

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "runtime/task.hpp"

namespace vantrel::runtime {

class AsyncRwLock {
 public:
  // Holds the lock (shared or exclusive) until destroyed or moved from.
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& other) noexcept : lock_(other.lock_), exclusive_(other.exclusive_) { other.lock_ = nullptr; }
    Guard& operator=(Guard&& other) noexcept;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }

    // Gives the lock back early.
    void release();

   private:
    friend class AsyncRwLock;
    Guard(AsyncRwLock* lock, bool exclusive) : lock_(lock), exclusive_(exclusive) {}
    AsyncRwLock* lock_ = nullptr;
    bool exclusive_ = false;
  };

  AsyncRwLock() = default;
  AsyncRwLock(const AsyncRwLock&) = delete;
  AsyncRwLock& operator=(const AsyncRwLock&) = delete;

  // Shared access, beside other readers.
  Task<Guard> lock_shared();
  // Exclusive access.
  Task<Guard> lock();

  // The same without waiting, from a task or a plain thread: the guard when the lock could be
  // granted at once (nobody holds it against this kind of access and nobody waits), else none.
  std::optional<Guard> try_lock_shared();
  std::optional<Guard> try_lock();

  // How many tasks wait for the lock now.
  std::size_t waiting() const;

 private:
  struct Waiter {
    bool exclusive;
    std::function<void()> resume;  // posts the waiting task back to its executor
  };

  Task<void> acquire(bool exclusive);
  bool try_grant(bool exclusive);  // needs mutex_
  void release(bool exclusive);

  mutable std::mutex mutex_;
  std::size_t readers_ = 0;
  bool writer_ = false;
  std::deque<Waiter> waiters_;
};

}  // namespace vantrel::runtime
