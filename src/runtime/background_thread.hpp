#pragma once
// One thread that runs the jobs posted to it, one after another, for work that must stay off the
// I/O threads and needs no pool (the owner lookups of the loopback servers, the heap trim).
// Started by the first post; the jobs still queued at its end run before it is joined.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace vantrel::runtime {

class BackgroundThread {
 public:
  BackgroundThread() = default;
  BackgroundThread(const BackgroundThread&) = delete;
  BackgroundThread& operator=(const BackgroundThread&) = delete;
  ~BackgroundThread();

  void post(std::function<void()> job);

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace vantrel::runtime
