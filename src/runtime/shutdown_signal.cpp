#include "runtime/shutdown_signal.hpp"

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <condition_variable>
#include <mutex>

#include "runtime/parallel.hpp"

namespace vantrel::runtime {

namespace asio = boost::asio;

// Nothing is ever sent on the channel: closing it completes every pending and every later
// receive, which is a thread-safe broadcast. Waiters resume on their own executors.
//
// The channel's own executor only counts the waits in progress; it never runs anything. It is
// that of an io_context nobody runs, not the system executor, whose first use starts a pool
// of two threads per core that would idle in every process for its whole life.
struct ShutdownSignal::Impl {
  asio::io_context never_run{1};
  asio::experimental::concurrent_channel<void(boost::system::error_code)> closed_on_trigger{never_run.get_executor()};
  std::atomic<bool> triggered{false};
  std::mutex mutex;
  std::condition_variable blocking_waiters;
};

ShutdownSignal::ShutdownSignal() : impl_(std::make_unique<Impl>()) {}

ShutdownSignal::~ShutdownSignal() = default;

void ShutdownSignal::trigger() {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->triggered.exchange(true)) return;
  }
  impl_->blocking_waiters.notify_all();
  impl_->closed_on_trigger.close();
}

bool ShutdownSignal::triggered() const {
  return impl_->triggered.load();
}

Task<void> ShutdownSignal::wait() {
  if (triggered()) co_return;
  co_await impl_->closed_on_trigger.async_receive(asio::as_tuple(asio::use_awaitable));
}

Task<bool> ShutdownSignal::wait_for(std::chrono::steady_clock::duration timeout) {
  if (triggered()) co_return true;
  asio::steady_timer timer(co_await asio::this_coro::executor, timeout);
  co_await first_of(impl_->closed_on_trigger.async_receive(asio::as_tuple(asio::use_awaitable)),
                    timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  co_return triggered();
}

void ShutdownSignal::wait_blocking() {
  std::unique_lock lock(impl_->mutex);
  impl_->blocking_waiters.wait(lock, [&] { return triggered(); });
}

bool ShutdownSignal::wait_blocking_for(std::chrono::steady_clock::duration timeout) {
  std::unique_lock lock(impl_->mutex);
  return impl_->blocking_waiters.wait_for(lock, timeout, [&] { return triggered(); });
}

}  // namespace vantrel::runtime
