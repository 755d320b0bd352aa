#pragma once

// Threads of the tool server's own, so that slow service calls and a quiet standard input never
// take the runtime's few blocking threads.
//
//   WorkerPool workers(runtime, kMaxCallsInFlight);
//   Json answer = co_await workers.run([&] { return client.get<Json>(path); });
//
//   co_await resume_when_called(runtime, [&](std::function<void()> resume) {
//     hand_over(op, std::move(resume));   // some thread calls resume() once the op is done
//   });
//
// A task that awaits either suspends without holding any thread and resumes on its own
// executor.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include "runtime/runtime.hpp"
#include "runtime/task.hpp"

namespace vantrel::commands::mcp {

// Suspends the awaiting task and calls `start` with a callback; the task resumes once that
// callback has been called (from any thread, exactly once). The task may end, and free what
// held the callback, as soon as it is called: the caller touches nothing of the task after it.
runtime::Task<void> resume_when_called(runtime::Runtime& runtime,
                                       const std::function<void(std::function<void()> resume)>& start);

// A fixed number of threads for blocking work (curl, the vault, git). Joins them when it goes;
// work must not hold the last reference to its own pool.
class WorkerPool {
 public:
  WorkerPool(runtime::Runtime& runtime, std::size_t threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Waits until the work handed over so far has finished, so that none of it resumes a task
  // after the runtime has gone. Work handed over later does not run.
  void join();

  // Runs `work()` on one of the pool's threads; the result, or what `work` threw.
  template <typename F>
  requires std::invocable<F&> runtime::Task<std::invoke_result_t<F&>> run(F work) {
    using Result = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<Result>) {
      co_await run_erased([&work] { work(); });
    } else {
      std::optional<Result> result;
      co_await run_erased([&work, &result] { result.emplace(work()); });
      co_return std::move(*result);
    }
  }

 private:
  runtime::Task<void> run_erased(std::function<void()> work);

  struct Impl;
  runtime::Runtime& runtime_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantrel::commands::mcp
