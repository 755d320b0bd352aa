#include "runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <csignal>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "runtime/parallel.hpp"
#include "support/process_threads.hpp"

namespace vantrel::runtime {
namespace {

using namespace std::chrono_literals;

TEST(Runtime, SpawnGivesTheTaskResultOrItsException) {
  Runtime rt;
  EXPECT_EQ(rt.spawn([]() -> Task<int> { co_return 42; }).get(), 42);
  EXPECT_EQ(rt.block_on([]() -> Task<std::string> { co_return "done"; }()), "done");
  auto failing = rt.spawn([]() -> Task<void> {
    co_await sleep_for(1ms);
    throw std::runtime_error("task failed");
  });
  EXPECT_THROW(failing.get(), std::runtime_error);
}

TEST(Runtime, SpawnKeepsTheCallableAndItsCapturesAliveWhileTheTaskRuns) {
  Runtime rt;
  auto text = std::make_shared<std::string>("captured");
  std::weak_ptr<std::string> watch = text;
  auto length = rt.spawn([text = std::move(text)]() -> Task<std::size_t> {
    co_await sleep_for(5ms);  // the spawning expression is long over by now
    co_return text->size();
  });
  EXPECT_EQ(length.get(), 8u);
  // The callable goes with the finished task.
  for (int i = 0; i < 100 && !watch.expired(); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(watch.expired());
}

TEST(Runtime, EveryTaskRunsOnAStrandOfItsOwn) {
  using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;
  Runtime rt;
  auto strand_of_a_task = [&] {
    return rt.block_on([]() -> Task<std::optional<Strand>> {
      auto executor = co_await boost::asio::this_coro::executor;
      const Strand* strand = executor.target<Strand>();
      co_return strand ? std::optional<Strand>(*strand) : std::nullopt;
    }());
  };
  const std::optional<Strand> first = strand_of_a_task();
  const std::optional<Strand> second = strand_of_a_task();
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
}

TEST(Runtime, RunBlockingRunsOffTheIoThreadsAndResumesOnThem) {
  Runtime rt;
  auto where = rt.spawn([&]() -> Task<std::pair<bool, bool>> {
    const bool work_on_io_thread = co_await rt.run_blocking([&] { return rt.on_io_thread(); });
    co_return std::pair{work_on_io_thread, rt.on_io_thread()};
  });
  EXPECT_EQ(where.get(), (std::pair{false, true}));
  EXPECT_FALSE(rt.on_io_thread());
}

TEST(Runtime, RunBlockingPassesResultsAndExceptions) {
  Runtime rt;
  auto moved = rt.spawn([&]() -> Task<int> {
    auto value = co_await rt.run_blocking([] { return std::make_unique<int>(7); });
    co_return *value;
  });
  EXPECT_EQ(moved.get(), 7);
  auto thrown =
      rt.spawn([&]() -> Task<void> { co_await rt.run_blocking([] { throw std::invalid_argument("bad input"); }); });
  EXPECT_THROW(thrown.get(), std::invalid_argument);
}

TEST(Runtime, StopLetsTasksFinishTheirWorkAfterTheShutdownSignal) {
  Runtime rt;
  bool final_batch_sent = false;
  auto service = rt.spawn([&]() -> Task<void> {
    co_await rt.shutdown_signal().wait();
    // Blocking work started after the signal still completes and resumes the task.
    co_await rt.run_blocking([] { std::this_thread::sleep_for(20ms); });
    final_batch_sent = true;
  });
  rt.stop();
  EXPECT_TRUE(rt.shutdown_signal().triggered());
  service.get();
  EXPECT_TRUE(final_batch_sent);
}

TEST(Runtime, StopAbandonsTasksThatOutliveTheGracePeriod) {
  Runtime rt({.shutdown_grace = 50ms});
  auto stubborn = rt.spawn([]() -> Task<void> { co_await sleep_for(std::chrono::hours(1)); });
  rt.stop();
  EXPECT_THROW(stubborn.get(), TaskAbandoned);
}

TEST(Runtime, StopFromATaskIsRefused) {
  Runtime rt;
  auto attempt = rt.spawn([&]() -> Task<void> {
    rt.stop();
    co_return;
  });
  EXPECT_THROW(attempt.get(), std::logic_error);
}

TEST(Runtime, ProcessSignalTriggersTheShutdownSignal) {
  Runtime rt;
  rt.shutdown_on_signals({SIGUSR2});
  // The watcher must be registered before the signal is raised.
  for (int i = 0; i < 50 && !rt.shutdown_signal().triggered(); ++i) {
    std::raise(SIGUSR2);
    if (rt.shutdown_signal().wait_blocking_for(100ms)) break;
  }
  EXPECT_TRUE(rt.shutdown_signal().triggered());
}

TEST(ShutdownSignal, WakesEveryWaiterAndLaterWaitsReturnAtOnce) {
  Runtime rt;
  ShutdownSignal signal;
  std::vector<std::future<void>> waiters;
  for (int i = 0; i < 5; ++i) waiters.push_back(rt.spawn([&]() -> Task<void> { co_await signal.wait(); }));
  std::thread blocked([&] { signal.wait_blocking(); });
  EXPECT_FALSE(signal.triggered());
  std::thread([&] { signal.trigger(); }).join();
  for (auto& waiter : waiters) waiter.get();
  blocked.join();
  signal.trigger();  // idempotent
  rt.block_on(signal.wait());
  EXPECT_TRUE(signal.wait_blocking_for(0ms));
}

TEST(ShutdownSignal, WaitForTellsTimeoutFromTrigger) {
  Runtime rt;
  ShutdownSignal signal;
  EXPECT_FALSE(rt.block_on(signal.wait_for(10ms)));
  EXPECT_FALSE(signal.wait_blocking_for(10ms));
  auto long_wait = rt.spawn([&]() -> Task<bool> { co_return co_await signal.wait_for(std::chrono::hours(1)); });
  signal.trigger();
  EXPECT_TRUE(long_wait.get());
  EXPECT_TRUE(rt.block_on(signal.wait_for(std::chrono::hours(1))));
}

// A runtime runs on its own threads only: its signals, and the waits on them, bring in no
// pool of their own (one of two threads per core would idle in every process for its life).
TEST(ShutdownSignal, SignalsAndTheirWaitsStartNoThread) {
  int before = vantrel::testing::process_thread_count();
  Runtime rt({.io_threads = 1, .blocking_threads = 1});
  ShutdownSignal signal;
  int with_runtime = before + 2;
  EXPECT_EQ(vantrel::testing::process_thread_count(), with_runtime);
  std::promise<void> waiting;
  auto waiter = rt.spawn([&]() -> Task<void> {
    waiting.set_value();
    co_await signal.wait();
  });
  auto timed_waiter = rt.spawn([&]() -> Task<bool> { co_return co_await signal.wait_for(std::chrono::hours(1)); });
  // A wait that loses a race is cancelled.
  for (int i = 0; i < 3; ++i) rt.block_on(first_of(signal.wait(), sleep_for(1ms)));
  waiting.get_future().wait();
  EXPECT_EQ(vantrel::testing::process_thread_count(), with_runtime);
  signal.trigger();
  waiter.get();
  EXPECT_TRUE(timed_waiter.get());
  EXPECT_EQ(vantrel::testing::process_thread_count(), with_runtime);
}

}  // namespace
}  // namespace vantrel::runtime
