// The session's finalisation runs once, whoever asks first, and after a failure of the interface
// it is waited for at most the limit (on an injected clock), the service session ended as an error.

#include "tui/interface/session_finalizer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/captured_debug_log.hpp"
#include "support/temp_env.hpp"
#include "tui/session_end_service.hpp"

namespace vantrel::tui {
namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;

TEST(SessionFinalizer, TheClaimLetsTheFinalisationRunOnceWhoeverAsksFirst) {
  auto claim = std::make_shared<FinalisationClaim>();
  std::atomic<int> runs{0};
  const Finalizer counted = claimed(
      [&](ProgressSender progress, std::uint32_t) {
        ++runs;
        progress.send(3);
      },
      claim);
  auto [sender, receiver] = progress_channel();
  counted(sender, 0);
  EXPECT_TRUE(claim->taken());
  EXPECT_EQ(receiver.try_receive(), std::optional<std::uint8_t>(3));
  // A second run, or another path taking the claim afterwards, does nothing but end the wait.
  counted(sender, 0);
  EXPECT_EQ(receiver.try_receive(), std::optional<std::uint8_t>(last_progress_step));
  EXPECT_FALSE(claim->take());
  EXPECT_EQ(runs, 1);
  // Taken elsewhere first: the wrapped finalisation never runs.
  auto other = std::make_shared<FinalisationClaim>();
  ASSERT_TRUE(other->take());
  claimed([&](ProgressSender, std::uint32_t) { ++runs; }, other)(sender, 0);
  EXPECT_EQ(runs, 1);
}

TEST(SessionFinalizer, AfterAFailureTheFinalisationIsWaitedForWithTheGivenExitCode) {
  testing::CapturedDebugLog log;
  std::atomic<std::uint32_t> given{99};
  const Finalizer finalizer = [&](ProgressSender progress, std::uint32_t exit_code) {
    given = exit_code;
    for (std::uint8_t step = 0; step <= 5; ++step) progress.send(step);
  };
  EXPECT_TRUE(finalise_after_failure(finalizer, 1, {.pause = 1ms}));
  EXPECT_EQ(given, 1u);
  EXPECT_TRUE(log.lines("ERROR").empty());
  // One that throws still ends the wait, and its failure is logged.
  EXPECT_TRUE(
      finalise_after_failure([](ProgressSender, std::uint32_t) { throw std::runtime_error("no"); }, 1, {.pause = 1ms}));
  const auto errors = log.lines("ERROR");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors.front().find("finalisation after a failure failed: no"), std::string::npos) << errors.front();
}

TEST(SessionFinalizer, AFinalisationThatDoesNotEndIsLeftAfterFifteenWholeSeconds) {
  testing::CapturedDebugLog log;
  // The clock runs 1,000 times faster: 16 s pass in 16 ms.
  const steady_clock::time_point base = steady_clock::now();
  const auto fast = [base] { return base + (steady_clock::now() - base) * 1000; };
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  std::atomic<bool> ended{false};
  const Finalizer hanging = [released, &ended](ProgressSender progress, std::uint32_t) {
    progress.send(0);
    released.wait();
    ended = true;
  };
  const steady_clock::time_point before = fast();
  EXPECT_FALSE(finalise_after_failure(hanging, 1, {.clock = fast, .pause = 1ms}));
  EXPECT_GE(std::chrono::duration_cast<std::chrono::seconds>(fast() - before).count(), 16);
  EXPECT_TRUE(log.has_line("ERROR", "[shutdown] timeout after 15s, forcing exit"));
  EXPECT_FALSE(ended);  // left running, not waited for
  release->set_value();
  for (int i = 0; i < 2000 && !ended; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(ended);
  // A clock that goes back never ends the wait early.
  auto again = std::make_shared<std::promise<void>>();
  const std::shared_future<void> later = again->get_future().share();
  std::atomic<int> reads{0};
  const auto backwards = [&reads, base] { return base - std::chrono::hours(++reads); };
  std::future<bool> waiting = std::async(std::launch::async, [&] {
    return finalise_after_failure([later](ProgressSender, std::uint32_t) { later.wait(); }, 1,
                                  {.clock = backwards, .pause = 1ms});
  });
  EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout);
  again->set_value();
  ASSERT_EQ(waiting.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(waiting.get());
}

TEST(SessionFinalizer, AfterAFailureTheServiceSessionEndsAsAnError) {
  testing::TempHome home;
  const test::SessionEndService service;
  EXPECT_TRUE(finalise_after_failure(session_finalizer(service.shutdown_context(home.home())), 1));
  const std::vector<nlohmann::json> ends = service.ends();
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0]["outcome"], "failure");
  EXPECT_EQ(ends[0]["close_reason"], "error");
}

}  // namespace
}  // namespace vantrel::tui
