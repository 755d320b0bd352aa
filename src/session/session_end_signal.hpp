#pragma once
// The agent's SessionEnd hook, as a signal the end of a session can wait for. Under the
// full-screen interface the agent sends SessionEnd while it is being ended, and the last upload
// of the session must not leave before it: hook handling notifies once the event is queued, the
// finalisation waits (bounded) before it drains the event buffer.
//
//   auto ended = std::make_shared<session::SessionEndSignal>();
//   parts.session_end = ended;                       // hook handling: ended->notify()
//   ended->wait_for(std::chrono::seconds(3));        // finalisation

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vantrel::session {

class SessionEndSignal {
 public:
  void notify() {
    {
      std::lock_guard lock(mutex_);
      seen_ = true;
    }
    changed_.notify_all();
  }
  // Whether SessionEnd has been seen, waiting at most `limit` for it. Blocks the calling thread.
  bool wait_for(std::chrono::steady_clock::duration limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return seen_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool seen_ = false;
};

}  // namespace vantrel::session
