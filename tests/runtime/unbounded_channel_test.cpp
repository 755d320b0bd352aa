#include "runtime/unbounded_channel.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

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
