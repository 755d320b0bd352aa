/*
 * Checks that LazyRuntime starts no threads until the first get(), and that later callers receive
 * that same Runtime, whether they ask concurrently or with another size. Threads are counted for
 * the whole process, so each counting test takes its baseline before it builds anything and
 * compares against that.
 */
#include "runtime/lazy_runtime.hpp"

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>
#include <vector>

#include "support/process_threads.hpp"

namespace vantrel::runtime {
namespace {

std::size_t thread_count() {
  return static_cast<std::size_t>(vantrel::testing::process_thread_count());
}

TEST(LazyRuntime, StartsNoThreadUntilFirstAskedAndThenBuildsOneRuntime) {
  const std::size_t before = thread_count();
  LazyRuntime lazy({.io_threads = 2, .blocking_threads = 1});
  EXPECT_FALSE(lazy.built());
  EXPECT_EQ(thread_count(), before);

  Runtime& first = lazy.get();
  EXPECT_TRUE(lazy.built());
  EXPECT_GT(thread_count(), before);
  EXPECT_EQ(&lazy.get(), &first);
  // Running a coroutine to its result shows that the runtime executes work, beyond merely having
  // threads.
  EXPECT_EQ(first.block_on([]() -> Task<int> { co_return 7; }()), 7);
}

TEST(LazyRuntime, ThreadsAskingAtOnceShareTheOneRuntime) {
  LazyRuntime lazy({.io_threads = 1, .blocking_threads = 1});
  std::vector<std::future<Runtime*>> asked;
  // Without std::launch::async the library may defer each call until answer.get(), which would run
  // them one after another on the test thread.
  for (int i = 0; i < 16; ++i) asked.push_back(std::async(std::launch::async, [&] { return &lazy.get(); }));
  std::set<Runtime*> seen;
  for (auto& answer : asked) seen.insert(answer.get());
  EXPECT_EQ(seen.size(), 1u);
}

// The first caller's size wins: a runtime sized for a language server has exactly its threads,
// and a later plain get() (or another size) is the same runtime.
TEST(LazyRuntime, FirstCallerMaySizeTheRuntime) {
  const std::size_t before = thread_count();
  LazyRuntime lazy({.io_threads = 6, .blocking_threads = 6});
  Runtime& sized = lazy.get({.io_threads = 1, .blocking_threads = 2});
  // The growth is 1 + 2 = 3 threads from the size given to get(); the constructor's 6 + 6 would
  // have added 12.
  EXPECT_EQ(thread_count(), before + 3);
  EXPECT_EQ(&lazy.get(), &sized);
  EXPECT_EQ(&lazy.get({.io_threads = 4, .blocking_threads = 4}), &sized);
  EXPECT_EQ(thread_count(), before + 3);
}

}  // namespace
}  // namespace vantrel::runtime
