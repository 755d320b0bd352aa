#include "runtime/parallel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "runtime/asio.hpp"
#include "runtime/runtime.hpp"
#include "runtime/shutdown_signal.hpp"

namespace vantrel::runtime {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Sleeps, and records whether the sleep was cut short by a cancellation.
Task<int> sleep_then(std::chrono::milliseconds duration, int value, std::shared_ptr<std::atomic<bool>> cancelled) {
  try {
    co_await sleep_for(duration);
  } catch (const boost::system::system_error& error) {
    if (error.code() == asio::error::operation_aborted) cancelled->store(true);
    throw;
  }
  co_return value;
}

Task<void> fail_after(std::chrono::milliseconds duration, std::string message) {
  co_await sleep_for(duration);
  throw std::runtime_error(message);
}

TEST(FirstOf, GivesTheFirstToFinishAndCancelsTheOthers) {
  Runtime rt;
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  const auto started = std::chrono::steady_clock::now();
  auto first = rt.block_on(first_of(sleep_then(1h, 1, cancelled), sleep_then(1ms, 2, cancelled)));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  ASSERT_EQ(first.index(), 1u);
  EXPECT_EQ(std::get<1>(first), 2);
  // It returned after the loser had ended, cancelled.
  EXPECT_TRUE(cancelled->load());
}

TEST(FirstOf, AFailureDoesNotWinAndAllFailingRethrowsTheFirst) {
  Runtime rt;
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  auto first = rt.block_on(first_of(fail_after(1ms, "early"), sleep_then(20ms, 7, cancelled)));
  ASSERT_EQ(first.index(), 1u);
  EXPECT_EQ(std::get<1>(first), 7);
  EXPECT_FALSE(cancelled->load());

  try {
    rt.block_on(first_of(fail_after(30ms, "late"), fail_after(1ms, "early"), fail_after(15ms, "middle")));
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "early");
  }
}

TEST(FirstOf, VoidBranchesAndValuesThatCannotBeDefaultConstructed) {
  struct Token {
    explicit Token(int value) : value(value) {}
    int value;
  };
  Runtime rt;
  auto first = rt.block_on(first_of(
      []() -> Task<Token> {
        co_await sleep_for(1h);
        co_return Token(1);
      }(),
      []() -> Task<void> { co_return; }()));
  EXPECT_EQ(first.index(), 1u);
  auto token = rt.block_on(first_of([]() -> Task<Token> { co_return Token(5); }(), rt.shutdown_signal().wait()));
  ASSERT_EQ(token.index(), 0u);
  EXPECT_EQ(std::get<0>(token).value, 5);
}

TEST(AllOf, GivesEveryValueInOrder) {
  Runtime rt;
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  auto [a, b, c] = rt.block_on(
      all_of(sleep_then(20ms, 1, cancelled), sleep_then(1ms, 2, cancelled), []() -> Task<void> { co_return; }()));
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(c, std::monostate());
  EXPECT_FALSE(cancelled->load());
}

TEST(AllOf, TheFirstFailureCancelsTheRestAndIsRethrown) {
  Runtime rt;
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(rt.block_on(all_of(sleep_then(1h, 1, cancelled), fail_after(1ms, "broken"))), std::runtime_error);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  EXPECT_TRUE(cancelled->load());
}

// Branches that yield to the executor between steps: were two of them ever inside at once?
Task<int> most_at_once(int branches) {
  auto inside = std::make_shared<std::atomic<int>>(0);
  auto most = std::make_shared<std::atomic<int>>(0);
  auto branch = [inside, most]() -> Task<void> {
    for (int step = 0; step < 200; ++step) {
      const int now = inside->fetch_add(1) + 1;
      int seen = most->load();
      while (now > seen && !most->compare_exchange_weak(seen, now)) {
      }
      // Stay inside a little while, so that a branch on another thread would be seen.
      const auto until = std::chrono::steady_clock::now() + 20us;
      while (std::chrono::steady_clock::now() < until) {
      }
      inside->fetch_sub(1);
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    }
  };
  if (branches == 2) {
    co_await all_of(branch(), branch());
  } else {
    co_await all_of(branch(), branch(), branch(), branch());
  }
  co_return most->load();
}

TEST(ParallelGroups, BranchesNeverRunAtTheSameTime) {
  Runtime rt({.io_threads = 4});
  // From a task of the runtime (on a strand of its own)...
  EXPECT_EQ(rt.block_on(most_at_once(4)), 1);
  // ...and from a coroutine started on the bare io_context, which the group gives a strand.
  auto bare = asio::co_spawn(RuntimeAccess::io_context(rt), most_at_once(4), asio::use_future);
  EXPECT_EQ(bare.get(), 1);
}

// Two branches woken at the same moment from two other threads, many times over: the case
// that freed a branch's cancellation slot while another thread emitted into it.
TEST(ParallelGroups, BranchesWokenTogetherFromOtherThreadsEndCleanly) {
  Runtime rt({.io_threads = 4});
  for (int round = 0; round < 1000; ++round) {
    auto left = std::make_shared<ShutdownSignal>();
    auto right = std::make_shared<ShutdownSignal>();
    auto group = rt.spawn([left, right]() -> Task<std::size_t> {
      co_return (co_await first_of(left->wait(), right->wait(), sleep_for(1h))).index();
    });
    std::thread other([right] { right->trigger(); });
    left->trigger();
    other.join();
    const std::size_t winner = group.get();
    ASSERT_LT(winner, 2u) << "round " << round;
  }
}

}  // namespace
}  // namespace vantrel::runtime
