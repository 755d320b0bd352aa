#include "commands/mcp/mcp_threads.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>

#include "runtime/asio.hpp"

namespace vantrel::commands::mcp {

namespace asio = boost::asio;

runtime::Task<void> resume_when_called(runtime::Runtime& runtime,
                                       const std::function<void(std::function<void()> resume)>& start) {
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [&](auto handler) {
        auto& io = runtime::RuntimeAccess::io_context(runtime);
        auto executor = asio::get_associated_executor(handler, io.get_executor());
        // The handler is move-only; the callback handed out must be copyable. The guard keeps the
        // I/O threads running until the task has resumed.
        auto held = std::make_shared<decltype(handler)>(std::move(handler));
        auto guard = std::make_shared<asio::executor_work_guard<asio::io_context::executor_type>>(io.get_executor());
        start([held, executor, guard] {
          // The callback is stored in the task's frame, which may be gone as soon as the task has
          // been posted: nothing of it is touched after the post. The posted handler keeps the
          // I/O threads busy from then on.
          auto resume = std::move(*held);
          guard->reset();
          asio::post(executor, std::move(resume));
        });
      },
      asio::use_awaitable);
}

struct WorkerPool::Impl {
  explicit Impl(std::size_t threads) : pool(threads == 0 ? 1 : threads) {}
  asio::thread_pool pool;
};

WorkerPool::WorkerPool(runtime::Runtime& runtime, std::size_t threads)
    : runtime_(runtime), impl_(std::make_unique<Impl>(threads)) {}

WorkerPool::~WorkerPool() {
  join();
}

void WorkerPool::join() {
  impl_->pool.join();
}

runtime::Task<void> WorkerPool::run_erased(std::function<void()> work) {
  std::exception_ptr failure;
  co_await resume_when_called(runtime_, [&](std::function<void()> resume) {
    asio::post(impl_->pool, [&work, &failure, resume = std::move(resume)] {
      try {
        work();
      } catch (...) {
        failure = std::current_exception();
      }
      resume();
    });
  });
  if (failure) std::rethrow_exception(failure);
}

}  // namespace vantrel::commands::mcp
