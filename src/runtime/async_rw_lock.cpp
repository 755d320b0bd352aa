#include "runtime/async_rw_lock.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <utility>
#include <vector>

namespace vantrel::runtime {

namespace asio = boost::asio;

AsyncRwLock::Guard& AsyncRwLock::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    release();
    lock_ = other.lock_;
    exclusive_ = other.exclusive_;
    other.lock_ = nullptr;
  }
  return *this;
}

void AsyncRwLock::Guard::release() {
  if (lock_ == nullptr) return;
  AsyncRwLock* lock = lock_;
  lock_ = nullptr;
  lock->release(exclusive_);
}

Task<AsyncRwLock::Guard> AsyncRwLock::lock_shared() {
  co_await acquire(false);
  co_return Guard(this, false);
}

Task<AsyncRwLock::Guard> AsyncRwLock::lock() {
  co_await acquire(true);
  co_return Guard(this, true);
}

std::optional<AsyncRwLock::Guard> AsyncRwLock::try_lock_shared() {
  std::lock_guard lock(mutex_);
  if (!try_grant(false)) return std::nullopt;
  return Guard(this, false);
}

std::optional<AsyncRwLock::Guard> AsyncRwLock::try_lock() {
  std::lock_guard lock(mutex_);
  if (!try_grant(true)) return std::nullopt;
  return Guard(this, true);
}

std::size_t AsyncRwLock::waiting() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

// Granted at once only when nobody waits: a newcomer never overtakes the queue.
bool AsyncRwLock::try_grant(bool exclusive) {
  if (!waiters_.empty() || writer_) return false;
  if (exclusive) {
    if (readers_ > 0) return false;
    writer_ = true;
  } else {
    ++readers_;
  }
  return true;
}

Task<void> AsyncRwLock::acquire(bool exclusive) {
  {
    std::lock_guard lock(mutex_);
    if (try_grant(exclusive)) co_return;
  }
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [this, exclusive](auto handler) {
        using Handler = decltype(handler);
        auto held = std::make_shared<Handler>(std::move(handler));
        auto resume = [held] {
          auto executor = asio::get_associated_executor(*held);
          asio::post(executor, std::move(*held));
        };
        std::unique_lock lock(mutex_);
        // The lock may have come free between the first look and now.
        if (try_grant(exclusive)) {
          lock.unlock();
          resume();
          return;
        }
        waiters_.push_back({exclusive, std::move(resume)});
      },
      asio::use_awaitable);
}

void AsyncRwLock::release(bool exclusive) {
  std::vector<std::function<void()>> to_resume;
  {
    std::lock_guard lock(mutex_);
    if (exclusive) {
      writer_ = false;
    } else {
      --readers_;
    }
    if (!waiters_.empty() && waiters_.front().exclusive) {
      // A waiting writer goes in once the last reader has left.
      if (readers_ == 0) {
        writer_ = true;
        to_resume.push_back(std::move(waiters_.front().resume));
        waiters_.pop_front();
      }
    } else {
      while (!waiters_.empty() && !waiters_.front().exclusive) {
        ++readers_;
        to_resume.push_back(std::move(waiters_.front().resume));
        waiters_.pop_front();
      }
    }
  }
  for (auto& resume : to_resume) resume();
}

}  // namespace vantrel::runtime
