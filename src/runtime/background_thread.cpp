/*
 * post and the destructor change the queue and the stop flag under one mutex, then wake run, which
 * takes jobs in post order.
 */
#include "runtime/background_thread.hpp"

namespace vantrel::runtime {

BackgroundThread::~BackgroundThread() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void BackgroundThread::post(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(job));
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  wake_.notify_one();
}

void BackgroundThread::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
    // Empty here means stopping_ is set; queued jobs go first.
    if (jobs_.empty()) return;
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    // Unlocked so that a job may itself post.
    lock.unlock();
    job();
    lock.lock();
  }
}

}  // namespace vantrel::runtime
