#include "runtime/async_semaphore.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <vector>

#include "runtime/parallel.hpp"
#include "runtime/runtime.hpp"

namespace vantrel::runtime {
namespace {

using namespace std::chrono_literals;

bool becomes_true(const std::function<bool()>& done) {
  for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(1ms);
  return done();
}

TEST(AsyncSemaphore, WaitersAreServedInArrivalOrder) {
  Runtime rt;
  AsyncSemaphore semaphore(1);
  auto held = rt.block_on(semaphore.acquire());
  std::mutex mutex;
  std::vector<int> order;
  std::vector<std::future<void>> waiters;
  for (int i = 0; i < 5; ++i) {
    waiters.push_back(rt.spawn([&, i]() -> Task<void> {
      auto permit = co_await semaphore.acquire();
      std::lock_guard lock(mutex);
      order.push_back(i);
    }));
    ASSERT_TRUE(becomes_true([&] { return semaphore.waiting() == static_cast<std::size_t>(i + 1); }));
  }
  EXPECT_EQ(semaphore.available(), 0u);
  held.release();
  for (auto& waiter : waiters) waiter.get();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(semaphore.available(), 1u);
}

TEST(AsyncSemaphore, ACancelledWaitLeavesTheQueueAndTakesNoPermit) {
  Runtime rt;
  AsyncSemaphore semaphore(1);
  auto held = rt.block_on(semaphore.acquire());
  auto outcome = rt.block_on([&]() -> Task<std::size_t> {
    Task<AsyncSemaphore::Permit> wait = semaphore.acquire();
    Task<void> timer = sleep_for(50ms);
    auto first = co_await first_of(std::move(wait), std::move(timer));
    co_return first.index();
  }());
  EXPECT_EQ(outcome, 1u);
  EXPECT_EQ(semaphore.waiting(), 0u);
  held.release();
  EXPECT_EQ(semaphore.available(), 1u);
}

TEST(AsyncSemaphore, ClosingFailsWaitersAndLaterAcquires) {
  Runtime rt;
  AsyncSemaphore semaphore(1);
  auto held = rt.block_on(semaphore.acquire());
  auto waiter = rt.spawn(semaphore.acquire());
  ASSERT_TRUE(becomes_true([&] { return semaphore.waiting() == 1; }));
  semaphore.close();
  EXPECT_THROW(waiter.get(), SemaphoreClosed);
  EXPECT_THROW(rt.block_on(semaphore.acquire()), SemaphoreClosed);
}

}  // namespace
}  // namespace vantrel::runtime
