/*
 * Runs coroutine tasks on a few threads that share one io_context and hands blocking calls to a
 * second thread pool. Each task starts on a strand of its own; blocking work leaves that strand
 * for the pool, and its completion is posted back to the strand. One mutex guards the thread
 * count, the stopped flag and the list of outcomes. Shutdown follows a fixed order: signal, grace
 * period, forced stop, joins, then settling whatever is left.
 */
#include "runtime/runtime.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "runtime/asio.hpp"
#include "runtime/parallel.hpp"

namespace vantrel::runtime {

namespace asio = boost::asio;

struct Runtime::Impl {
  explicit Impl(const RuntimeOptions& options)
      : options(options), blocking_pool(std::max<std::size_t>(options.blocking_threads, 1)) {}

  RuntimeOptions options;
  // Declared before the pool so that it outlives it: finished blocking work posts back here.
  asio::io_context io;
  // Without this guard, run() would return at once in a thread that starts before the first task
  // is spawned.
  asio::executor_work_guard<asio::io_context::executor_type> keep_running{io.get_executor()};
  asio::thread_pool blocking_pool;
  ShutdownSignal shutdown;

  std::vector<std::thread> io_threads;
  std::mutex mutex;
  std::condition_variable io_threads_done;
  std::size_t running_io_threads = 0;
  bool stopped = false;
  // Outcomes of spawned tasks, for settling those that stop() abandons.
  std::vector<std::weak_ptr<detail::OutcomeBase>> outcomes;
};

Runtime::Runtime(RuntimeOptions options) : impl_(std::make_unique<Impl>(options)) {
  const std::size_t count = std::max<std::size_t>(options.io_threads, 1);
  // Set before the first thread starts, since each thread decrements it on leaving run().
  impl_->running_io_threads = count;
  for (std::size_t i = 0; i < count; ++i) {
    impl_->io_threads.emplace_back([impl = impl_.get()] {
      impl->io.run();
      std::lock_guard lock(impl->mutex);
      --impl->running_io_threads;
      impl->io_threads_done.notify_all();
    });
  }
}

Runtime::~Runtime() {
  stop();
}

void Runtime::stop() {
  // An I/O thread would end up joining itself. This check comes before the stopped flag, so even a
  // repeated call from such a thread throws.
  if (on_io_thread()) throw std::logic_error("Runtime::stop called from one of its own I/O threads");
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopped) return;
    impl_->stopped = true;
  }
  impl_->shutdown.trigger();
  // Without the guard, the I/O threads return as soon as no task has work outstanding.
  impl_->keep_running.reset();
  {
    std::unique_lock lock(impl_->mutex);
    // The wait releases the mutex, which the exiting threads need to lower the count. With the
    // default 5000 ms, tasks that finish after 20 ms end the wait then.
    impl_->io_threads_done.wait_for(lock, impl_->options.shutdown_grace,
                                    [&] { return impl_->running_io_threads == 0; });
  }
  // Makes run() return even with tasks still suspended; a handler already executing finishes
  // first, so the joins can outlast the grace period.
  impl_->io.stop();
  for (auto& thread : impl_->io_threads) thread.join();
  impl_->blocking_pool.join();
  // Tasks still suspended now never resume; their futures must not wait forever.
  std::lock_guard lock(impl_->mutex);
  for (auto& tracked : impl_->outcomes) {
    if (auto outcome = tracked.lock()) outcome->abandon();
  }
  impl_->outcomes.clear();
}

void Runtime::track(std::weak_ptr<detail::OutcomeBase> outcome) {
  std::lock_guard lock(impl_->mutex);
  auto& outcomes = impl_->outcomes;
  // Forget finished tasks from time to time, so that the list stays as long as the live ones.
  if (outcomes.size() >= 64 && outcomes.size() == outcomes.capacity()) {
    // Runs just before the vector would have to grow: if 60 of 64 entries have expired, 4 remain
    // and the push needs no reallocation.
    std::erase_if(outcomes, [](const auto& tracked) { return tracked.expired(); });
  }
  outcomes.push_back(std::move(outcome));
}

bool Runtime::on_io_thread() const {
  return impl_->io.get_executor().running_in_this_thread();
}

ShutdownSignal& Runtime::shutdown_signal() {
  return impl_->shutdown;
}

void Runtime::start_detached(Task<void> task) {
  // The detached token discards the task's outcome, so settle() has to record it inside the task.
  asio::co_spawn(asio::make_strand(impl_->io), std::move(task), asio::detached);
}

Task<void> Runtime::run_on_blocking_pool(std::function<void()> work) {
  std::exception_ptr failure;
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [&](auto resume) {
        // The guard keeps the I/O threads alive during a shutdown until the task has resumed.
        auto& io = impl_->io;
        asio::post(impl_->blocking_pool,
                   [&work, &failure, &io, resume = std::move(resume), guard = asio::make_work_guard(io)]() mutable {
                     try {
                       work();
                     } catch (...) {
                       failure = std::current_exception();
                     }
                     // This is the awaiting task's strand, so its next step cannot overlap
                     // another; the io_context is only the fallback.
                     auto executor = asio::get_associated_executor(resume, io.get_executor());
                     asio::post(executor, std::move(resume));
                   });
      },
      asio::use_awaitable);
  if (failure) std::rethrow_exception(failure);
}

void Runtime::shutdown_on_signals(std::initializer_list<int> signals) {
  auto signal_set = std::make_shared<asio::signal_set>(impl_->io);
  for (int signal : signals) signal_set->add(signal);
  start_detached([](std::shared_ptr<asio::signal_set> signal_set, ShutdownSignal& shutdown) -> Task<void> {
    // Also ends when the shutdown is triggered elsewhere; otherwise the pending signal wait would
    // keep the I/O threads busy for the whole grace period.
    co_await first_of(signal_set->async_wait(asio::as_tuple(asio::use_awaitable)), shutdown.wait());
    shutdown.trigger();
  }(std::move(signal_set), impl_->shutdown));
}

Task<void> sleep_for(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

asio::io_context& RuntimeAccess::io_context(Runtime& runtime) {
  return runtime.impl_->io;
}

asio::thread_pool& RuntimeAccess::blocking_pool(Runtime& runtime) {
  return runtime.impl_->blocking_pool;
}

}  // namespace vantrel::runtime
