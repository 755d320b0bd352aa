#pragma once
// The shared runtime: where the long-running work of a session runs.
//
// One Asio io_context is driven by a few I/O threads; coroutine tasks (Task<T>) run there and must
// never block. Blocking calls (curl, file I/O, git, child processes) go to a separate pool of
// blocking threads through `run_blocking`, which the calling task awaits. One ShutdownSignal tells
// every task to finish.
//
//   runtime::Runtime rt;
//   rt.shutdown_on_signals({SIGINT, SIGTERM});
//   auto done = rt.spawn([&]() -> runtime::Task<void> {
//     while (!co_await rt.shutdown_signal().wait_for(std::chrono::minutes(5))) {
//       auto body = co_await rt.run_blocking([&] { return client.get("/poll"); });
//       ...
//     }
//   });
//   ...
//   rt.stop();      // triggers the signal, lets tasks finish, joins the threads
//   done.get();     // rethrows what the task threw, if anything
//
// Every task runs on a strand of its own: a task's steps never overlap, and the tasks it awaits
// run on that strand too. Two tasks may run at the same time on different threads, so state they
// share needs a lock or a strand they both run on. A task awaits several operations side by side
// only through runtime/parallel.hpp (first_of, all_of), never with Asio's `||` and `&&`.
//
// Code that needs Asio objects of its own (sockets, timers) includes "runtime/asio.hpp" in its
// .cpp file to reach the io_context.

#include <atomic>
#include <chrono>
#include <concepts>
#include <cstddef>
#include <functional>
#include <future>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "runtime/shutdown_signal.hpp"
#include "runtime/task.hpp"

namespace vantrel::runtime {

// What the future of a task holds when Runtime::stop gave up on the task.
class TaskAbandoned : public std::runtime_error {
 public:
  TaskAbandoned() : std::runtime_error("the task was abandoned when its runtime stopped") {}
};

namespace detail {
// The outcome of a spawned task, settled once: by the task, or by stop() when it gives up on it.
struct OutcomeBase {
  virtual ~OutcomeBase() = default;
  virtual void abandon() = 0;
  std::atomic<bool> settled{false};
};

template <typename T>
struct Outcome final : OutcomeBase {
  void abandon() override {
    if (!settled.exchange(true)) promise.set_exception(std::make_exception_ptr(TaskAbandoned()));
  }
  std::promise<T> promise;
};
}  // namespace detail

struct RuntimeOptions {
  std::size_t io_threads = 2;
  std::size_t blocking_threads = 4;
  // After the shutdown signal, how long stop() lets tasks finish before it abandons them.
  std::chrono::milliseconds shutdown_grace{5000};
};

class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  // Same as stop().
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Starts `task` on a new strand of the I/O threads. The future gives its result or rethrows what it threw; when
  // stop() gives up on the task, it throws TaskAbandoned. Dropping the future drops the outcome.
  template <typename T>
  std::future<T> spawn(Task<T> task);

  // Starts the task that `make_task()` returns, keeping the callable alive for as long as the
  // task runs. Prefer this form for lambda coroutines: a capturing lambda that is called and
  // dropped at once leaves its coroutine with dangling captures.
  template <typename F>
  requires std::invocable<F&>
  auto spawn(F make_task);

  // Runs `task` and waits for its result on the calling thread (not an I/O thread).
  template <typename T>
  T block_on(Task<T> task) {
    return spawn(std::move(task)).get();
  }

  // Runs `work()` on a blocking thread; the awaiting task resumes on its own executor with the
  // result, or with the exception `work` threw. `work` is referenced, not copied, while it runs.
  template <typename F>
  requires std::invocable<F&> Task<std::invoke_result_t<F&>> run_blocking(F work);

  ShutdownSignal& shutdown_signal();

  // Triggers the shutdown signal when one of these process signals arrives (SIGINT, SIGTERM).
  void shutdown_on_signals(std::initializer_list<int> signals);

  // Triggers the shutdown signal, waits up to the grace period for every task to finish, stops
  // the I/O threads and joins both pools (work already running on a blocking thread is waited
  // for). Idempotent. Must not be called from a thread of this runtime.
  void stop();

  // True on one of this runtime's I/O threads.
  bool on_io_thread() const;

 private:
  friend struct RuntimeAccess;

  void start_detached(Task<void> task);
  void track(std::weak_ptr<detail::OutcomeBase> outcome);
  Task<void> run_on_blocking_pool(std::function<void()> work);

  template <typename T>
  static Task<void> settle(Task<T> task, std::shared_ptr<detail::Outcome<T>> outcome);
  template <typename F>
  static auto call_and_await(F make_task) -> decltype(make_task());

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

template <typename T>
Task<void> Runtime::settle(Task<T> task, std::shared_ptr<detail::Outcome<T>> outcome) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      if (!outcome->settled.exchange(true)) outcome->promise.set_value();
    } else {
      T value = co_await std::move(task);
      if (!outcome->settled.exchange(true)) outcome->promise.set_value(std::move(value));
    }
  } catch (...) {
    if (!outcome->settled.exchange(true)) outcome->promise.set_exception(std::current_exception());
  }
}

template <typename T>
std::future<T> Runtime::spawn(Task<T> task) {
  auto outcome = std::make_shared<detail::Outcome<T>>();
  std::future<T> result = outcome->promise.get_future();
  track(outcome);
  start_detached(settle(std::move(task), std::move(outcome)));
  return result;
}

// `make_task` is a parameter of this coroutine, so it lives in the coroutine frame until the
// awaited task has finished.
template <typename F>
auto Runtime::call_and_await(F make_task) -> decltype(make_task()) {
  co_return co_await make_task();
}

template <typename F>
requires std::invocable<F&>
auto Runtime::spawn(F make_task) {
  return spawn(call_and_await(std::move(make_task)));
}

template <typename F>
requires std::invocable<F&> Task<std::invoke_result_t<F&>> Runtime::run_blocking(F work) {
  using Result = std::invoke_result_t<F&>;
  if constexpr (std::is_void_v<Result>) {
    co_await run_on_blocking_pool([&work] { work(); });
  } else {
    std::optional<Result> result;
    co_await run_on_blocking_pool([&work, &result] { result.emplace(work()); });
    co_return std::move(*result);
  }
}

}  // namespace vantrel::runtime
