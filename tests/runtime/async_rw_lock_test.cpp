#include "runtime/async_rw_lock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/runtime.hpp"

namespace vantrel::runtime {
namespace {

using namespace std::chrono_literals;

// Who got the lock, in order.
class Journal {
 public:
  void add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  std::vector<std::string> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

void wait_until(const std::function<bool()>& condition) {
  for (int i = 0; i < 1000 && !condition(); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(condition());
}

// A task that takes the lock, notes it and holds it until `release` is triggered.
auto holder(AsyncRwLock& lock, bool exclusive, std::string name, Journal& journal, ShutdownSignal& release) {
  return [&lock, exclusive, name, &journal, &release]() -> Task<void> {
    AsyncRwLock::Guard guard;
    if (exclusive) {
      guard = co_await lock.lock();
    } else {
      guard = co_await lock.lock_shared();
    }
    journal.add(name);
    co_await release.wait();
  };
}

TEST(AsyncRwLock, AReaderArrivingAfterAWaitingWriterWaitsBehindIt) {
  Runtime runtime;
  AsyncRwLock lock;
  Journal journal;
  ShutdownSignal release_first, release_writer, release_last;
  auto first = runtime.spawn(holder(lock, false, "reader 1", journal, release_first));
  wait_until([&] { return journal.entries().size() == 1; });
  auto writer = runtime.spawn(holder(lock, true, "writer", journal, release_writer));
  wait_until([&] { return lock.waiting() == 1; });
  auto last = runtime.spawn(holder(lock, false, "reader 2", journal, release_last));
  wait_until([&] { return lock.waiting() == 2; });
  EXPECT_EQ(journal.entries(), std::vector<std::string>{"reader 1"});

  release_first.trigger();
  first.get();
  wait_until([&] { return journal.entries().size() == 2; });
  EXPECT_EQ(lock.waiting(), 1u);
  release_writer.trigger();
  writer.get();
  release_last.trigger();
  last.get();
  EXPECT_EQ(journal.entries(), (std::vector<std::string>{"reader 1", "writer", "reader 2"}));
}

TEST(AsyncRwLock, ReadersShareAndAWriterExcludesThemAll) {
  Runtime runtime;
  AsyncRwLock lock;
  Journal journal;
  ShutdownSignal release_readers, release_writer;
  auto writer = runtime.spawn(holder(lock, true, "writer", journal, release_writer));
  wait_until([&] { return journal.entries().size() == 1; });
  std::vector<std::future<void>> readers;
  for (int i = 0; i < 3; ++i) readers.push_back(runtime.spawn(holder(lock, false, "reader", journal, release_readers)));
  wait_until([&] { return lock.waiting() == 3; });
  release_writer.trigger();
  writer.get();
  // The whole run of waiting readers goes in together.
  wait_until([&] { return journal.entries().size() == 4; });
  EXPECT_EQ(lock.waiting(), 0u);
  auto late_writer = runtime.spawn(holder(lock, true, "late writer", journal, release_writer));
  wait_until([&] { return lock.waiting() == 1; });
  release_readers.trigger();
  for (auto& reader : readers) reader.get();
  late_writer.get();
  EXPECT_EQ(journal.entries().back(), "late writer");
}

TEST(AsyncRwLock, AGuardGivesTheLockBackOnceWhenReleasedAfterAMove) {
  Runtime runtime;
  AsyncRwLock lock;
  AsyncRwLock::Guard guard = runtime.block_on(lock.lock());
  AsyncRwLock::Guard moved = std::move(guard);
  auto next = runtime.spawn([&]() -> Task<void> { auto taken = co_await lock.lock(); });
  wait_until([&] { return lock.waiting() == 1; });
  guard.release();  // moved from: gives nothing back
  EXPECT_EQ(next.wait_for(50ms), std::future_status::timeout);
  moved.release();
  EXPECT_EQ(next.wait_for(10s), std::future_status::ready);
}

TEST(AsyncRwLock, TryLockGrantsOnlyWhatCouldBeGrantedAtOnce) {
  AsyncRwLock lock;
  std::optional<AsyncRwLock::Guard> first = lock.try_lock_shared();
  std::optional<AsyncRwLock::Guard> second = lock.try_lock_shared();
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(lock.try_lock());
  first->release();
  EXPECT_FALSE(lock.try_lock());
  second.reset();
  std::optional<AsyncRwLock::Guard> writer = lock.try_lock();
  ASSERT_TRUE(writer);
  EXPECT_FALSE(lock.try_lock_shared());
  EXPECT_FALSE(lock.try_lock());
  writer.reset();
  EXPECT_TRUE(lock.try_lock_shared());
}

}  // namespace
}  // namespace vantrel::runtime
