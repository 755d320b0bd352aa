#include "runtime/unbounded_channel.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "runtime/parallel.hpp"
#include "runtime/runtime.hpp"

namespace vantrel::runtime {
namespace {

using namespace std::chrono_literals;

// Twenty threads send at once while a task receives: every value arrives, each thread's in its
// own order, and the channel reports its end once the last sender is gone.
TEST(UnboundedChannel, ManySendersOneReceiverLoseNothing) {
  Runtime rt;
  auto [sender, receiver] = unbounded_channel<std::pair<int, int>>(rt);
  constexpr int threads = 20;
  constexpr int per_thread = 500;
  auto received = rt.spawn([&receiver = receiver]() -> Task<std::vector<std::vector<int>>> {
    std::vector<std::vector<int>> by_thread(threads);
    while (auto value = co_await receiver.receive()) by_thread[value->first].push_back(value->second);
    co_return by_thread;
  });
  std::vector<std::thread> senders;
  for (int t = 0; t < threads; ++t) {
    senders.emplace_back([t, copy = sender] {
      for (int i = 0; i < per_thread; ++i) EXPECT_TRUE(copy.send({t, i}));
    });
  }
  { auto last = std::move(sender); }  // only the threads' copies are left
  for (std::thread& thread : senders) thread.join();
  std::vector<std::vector<int>> by_thread = received.get();
  for (const std::vector<int>& values : by_thread) {
    ASSERT_EQ(values.size(), static_cast<std::size_t>(per_thread));
    for (int i = 0; i < per_thread; ++i) EXPECT_EQ(values[i], i);
  }
}

TEST(UnboundedChannel, AWaitingReceiverWakesForALateValue) {
  Runtime rt;
  auto [sender, receiver] = unbounded_channel<std::string>(rt);
  auto first =
      rt.spawn([&receiver = receiver]() -> Task<std::optional<std::string>> { co_return co_await receiver.receive(); });
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(sender.send("late"));
  EXPECT_EQ(first.get(), "late");
}

// A wait that another branch of a group cancels leaves the bell as it was: a ring while nobody
// waits is kept for the next wait, and a later wait is woken by a later ring. The receivers'
// ready() loops race their check of the queue against a ring on another thread, so a ring lost
// after a cancelled wait leaves the receiver asleep with a value queued.
TEST(Doorbell, ACancelledWaitLosesNoLaterRing) {
  Runtime rt;
  detail::Doorbell bell(rt);
  rt.block_on([&]() -> Task<void> {
    for (int round = 0; round < 3; ++round) {
      auto timed_out = co_await first_of(bell.wait(), sleep_for(1ms));
      EXPECT_EQ(timed_out.index(), 1u) << "round " << round << ": nothing rang";
      bell.ring();
      auto kept = co_await first_of(bell.wait(), sleep_for(5s));
      EXPECT_EQ(kept.index(), 0u) << "round " << round << ": the ring made while nobody waited";
    }
  }());
  auto late = rt.spawn([&]() -> Task<void> {
    static_cast<void>(co_await first_of(bell.wait(), sleep_for(1ms)));
    co_await bell.wait();
  });
  std::this_thread::sleep_for(50ms);
  bell.ring();
  EXPECT_EQ(late.wait_for(5s), std::future_status::ready) << "a waiter after a cancelled wait";
}

TEST(UnboundedChannel, SendsFailOnceTheReceiverIsGone) {
  Runtime rt;
  auto [sender, receiver] = unbounded_channel<int>(rt);
  EXPECT_TRUE(sender.send(1));
  EXPECT_EQ(receiver.try_receive(), 1);
  EXPECT_EQ(receiver.try_receive(), std::nullopt);
  { auto gone = std::move(receiver); }
  EXPECT_FALSE(sender.send(2));
}

}  // namespace
}  // namespace vantrel::runtime
