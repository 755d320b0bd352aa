#include "runtime/channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "runtime/parallel.hpp"
#include "runtime/runtime.hpp"

namespace vantrel::runtime {
namespace {

using namespace std::chrono_literals;

TEST(Channel, AFullChannelRefusesWithoutWaitingAndKeepsTheOrder) {
  Runtime rt;
  auto [sender, receiver] = Channel<int>::open(rt, 3);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(sender.try_send(i));
  EXPECT_FALSE(sender.try_send(3)) << "full";
  EXPECT_EQ(receiver.try_receive(), 0);
  EXPECT_TRUE(sender.try_send(4)) << "room for one again";
  std::vector<int> rest;
  while (auto value = receiver.try_receive()) rest.push_back(*value);
  EXPECT_EQ(rest, (std::vector<int>{1, 2, 4}));
}

TEST(Channel, ASendWaitsForRoomAndFailsOnceTheReceiverIsGone) {
  Runtime rt;
  auto [sender, receiver] = Channel<std::string>::open(rt, 1);
  ASSERT_TRUE(sender.try_send("first"));
  auto waiting = rt.spawn([s = sender]() -> Task<bool> { co_return co_await s.send("second"); });
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout) << "no room yet";
  EXPECT_EQ(receiver.try_receive(), "first");
  EXPECT_TRUE(waiting.get());
  EXPECT_EQ(receiver.try_receive(), "second");

  ASSERT_TRUE(sender.try_send("third"));
  auto blocked = rt.spawn([s = sender]() -> Task<bool> { co_return co_await s.send("fourth"); });
  EXPECT_EQ(blocked.wait_for(50ms), std::future_status::timeout);
  { auto gone = std::move(receiver); }
  EXPECT_FALSE(blocked.get()) << "a sender waiting for room learns that nobody receives";
  EXPECT_FALSE(sender.try_send("fifth"));
}

TEST(Channel, TheReceiverLearnsTheEndOnceEverySenderIsGoneAndTheRestIsTaken) {
  Runtime rt;
  auto [sender, receiver] = Channel<int>::open(rt, 8);
  auto received = rt.spawn([&receiver = receiver]() -> Task<std::vector<int>> {
    std::vector<int> values;
    while (auto value = co_await receiver.receive()) values.push_back(*value);
    co_return values;
  });
  {
    auto copy = sender;
    EXPECT_TRUE(copy.try_send(1));
    EXPECT_TRUE(sender.try_send(2));
    auto last = std::move(sender);
  }
  EXPECT_EQ(received.get(), (std::vector<int>{1, 2}));
  EXPECT_TRUE(receiver.closed());
}

// A wait for the next value that loses against another branch takes nothing away.
TEST(Channel, ACancelledReadyLosesNoValue) {
  Runtime rt;
  auto [sender, receiver] = Channel<int>::open(rt, 1024);
  auto consumer = rt.spawn([&receiver = receiver]() -> Task<std::vector<int>> {
    std::vector<int> values;
    for (;;) {
      auto woken = co_await first_of(receiver.ready(), sleep_for(100us));
      if (woken.index() == 1) continue;
      auto value = receiver.try_receive();
      if (value) {
        values.push_back(*value);
      } else if (receiver.closed()) {
        co_return values;
      }
    }
  });
  std::vector<std::thread> producers;
  std::atomic<int> accepted{0};
  for (int t = 0; t < 20; ++t) {
    producers.emplace_back([t, &accepted, copy = sender] {
      for (int i = 0; i < 200; ++i) {
        while (!copy.try_send(t * 200 + i)) std::this_thread::yield();
        ++accepted;
      }
    });
  }
  { auto last = std::move(sender); }
  for (auto& producer : producers) producer.join();
  std::vector<int> values = consumer.get();
  ASSERT_EQ(values.size(), 4000u);
  std::sort(values.begin(), values.end());
  for (int i = 0; i < 4000; ++i) ASSERT_EQ(values[i], i);
}

}  // namespace
}  // namespace vantrel::runtime
