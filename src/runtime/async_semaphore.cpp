#include "runtime/async_semaphore.hpp"

#include <algorithm>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <functional>
#include <utility>
#include <vector>

namespace vantrel::runtime {

namespace asio = boost::asio;

enum class Outcome { granted, cancelled, closed };

// One waiting task: its completion, called once with how the wait ended.
struct AsyncSemaphore::Waiter {
  std::function<void(Outcome)> complete;
};

AsyncSemaphore::Permit& AsyncSemaphore::Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = other.owner_;
    other.owner_ = nullptr;
  }
  return *this;
}

void AsyncSemaphore::Permit::release() {
  if (owner_ == nullptr) return;
  AsyncSemaphore* owner = owner_;
  owner_ = nullptr;
  owner->give_back();
}

std::size_t AsyncSemaphore::available() const {
  std::lock_guard lock(mutex_);
  return available_;
}

std::size_t AsyncSemaphore::waiting() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

void AsyncSemaphore::give_back() {
  std::shared_ptr<Waiter> next;
  {
    std::lock_guard lock(mutex_);
    if (!waiters_.empty() && !closed_) {
      next = std::move(waiters_.front());
      waiters_.pop_front();
    } else {
      ++available_;
    }
  }
  if (next) next->complete(Outcome::granted);
}

void AsyncSemaphore::close() {
  std::deque<std::shared_ptr<Waiter>> left;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    left.swap(waiters_);
  }
  for (auto& waiter : left) waiter->complete(Outcome::closed);
}

Task<AsyncSemaphore::Permit> AsyncSemaphore::acquire() {
  {
    std::lock_guard lock(mutex_);
    if (closed_) throw SemaphoreClosed();
    if (available_ > 0 && waiters_.empty()) {
      --available_;
      co_return Permit(this);
    }
  }
  Outcome outcome = co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Outcome)>(
      [this](auto handler) {
        using Handler = decltype(handler);
        auto held = std::make_shared<Handler>(std::move(handler));
        auto slot = asio::get_associated_cancellation_slot(*held);
        auto waiter = std::make_shared<Waiter>();
        // Runs the task on its own executor; the slot is cleared there, where cancellation is emitted.
        waiter->complete = [held](Outcome outcome) {
          auto executor = asio::get_associated_executor(*held);
          asio::post(executor, [held, outcome]() mutable {
            asio::get_associated_cancellation_slot(*held).clear();
            (*held)(outcome);
          });
        };
        std::unique_lock lock(mutex_);
        if (closed_) {
          lock.unlock();
          waiter->complete(Outcome::closed);
          return;
        }
        if (available_ > 0 && waiters_.empty()) {
          --available_;
          lock.unlock();
          waiter->complete(Outcome::granted);
          return;
        }
        waiters_.push_back(waiter);
        if (slot.is_connected()) {
          std::weak_ptr<Waiter> weak = waiter;
          slot.assign([this, weak](asio::cancellation_type) {
            std::shared_ptr<Waiter> mine = weak.lock();
            if (!mine) return;
            {
              std::lock_guard inner(mutex_);
              auto found = std::find(waiters_.begin(), waiters_.end(), mine);
              if (found == waiters_.end()) return;  // already granted or closed
              waiters_.erase(found);
            }
            mine->complete(Outcome::cancelled);
          });
        }
      },
      asio::use_awaitable);
  if (outcome == Outcome::closed) throw SemaphoreClosed();
  if (outcome == Outcome::cancelled) throw boost::system::system_error(asio::error::operation_aborted);
  co_return Permit(this);
}

}  // namespace vantrel::runtime
