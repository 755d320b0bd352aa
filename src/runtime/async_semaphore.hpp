#pragma once
// A counting semaphore for tasks: waiting suspends the task, never a thread.
//
//   runtime::AsyncSemaphore limit(2);
//   runtime::AsyncSemaphore::Permit permit = co_await limit.acquire();   // in arrival order
//   ...                                                                  // given back when it goes
//
// A waiting task that is cancelled (the losing branch of first_of) leaves the queue at once with
// operation_aborted, so a caller's time limit covers the wait for a permit. After close() every
// waiter and every later acquire() throws SemaphoreClosed. The semaphore must outlive its permits
// and waiters. Permits may be given back from any thread.

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "runtime/task.hpp"

namespace vantrel::runtime {

class SemaphoreClosed : public std::runtime_error {
 public:
  SemaphoreClosed() : std::runtime_error("the semaphore is closed") {}
};

class AsyncSemaphore {
 public:
  class Permit {
   public:
    Permit() = default;
    Permit(Permit&& other) noexcept : owner_(other.owner_) { other.owner_ = nullptr; }
    Permit& operator=(Permit&& other) noexcept;
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit() { release(); }

    void release();
    bool held() const { return owner_ != nullptr; }

   private:
    friend class AsyncSemaphore;
    explicit Permit(AsyncSemaphore* owner) : owner_(owner) {}
    AsyncSemaphore* owner_ = nullptr;
  };

  explicit AsyncSemaphore(std::size_t permits) : available_(permits) {}
  AsyncSemaphore(const AsyncSemaphore&) = delete;
  AsyncSemaphore& operator=(const AsyncSemaphore&) = delete;

  Task<Permit> acquire();
  // Permits free now.
  std::size_t available() const;
  // How many tasks wait now.
  std::size_t waiting() const;
  void close();

  struct Waiter;

 private:
  void give_back();

  mutable std::mutex mutex_;
  std::size_t available_;
  bool closed_ = false;
  std::deque<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace vantrel::runtime
