#include "runtime/heap_trim.hpp"

#include <malloc.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace vantrel::runtime {

namespace {

constexpr auto trim_delay = std::chrono::milliseconds(200);

class HeapTrimThread {
 public:
  static HeapTrimThread& instance() {
    static HeapTrimThread trimmer;
    return trimmer;
  }

  void ask() {
    std::lock_guard lock(mutex_);
    due_ = std::chrono::steady_clock::now() + trim_delay;
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    wake_.notify_one();
  }

  ~HeapTrimThread() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || due_; });
      if (stopping_) return;
      // Waits until no ask has come for the whole delay.
      while (!stopping_ && due_ && std::chrono::steady_clock::now() < *due_) wake_.wait_until(lock, *due_);
      if (stopping_) return;
      due_.reset();
      lock.unlock();
      ::malloc_trim(0);
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<std::chrono::steady_clock::time_point> due_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

void trim_heap_soon() {
  HeapTrimThread::instance().ask();
}

}  // namespace vantrel::runtime
