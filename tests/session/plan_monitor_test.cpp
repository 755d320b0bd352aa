#include "session/plan_monitor.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "runtime/runtime.hpp"
#include "support/files.hpp"
#include "support/temp_env.hpp"

namespace vantrel::session {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct PlanMonitorTest : ::testing::Test {
  testing::TempDir dir{"vantrel-plans"};
  fs::path home = dir.path() / "home";
  fs::path project = dir.path() / "project";
  HomeLookup lookup = [this] { return std::optional<fs::path>(home); };
  runtime::Runtime rt;

  void SetUp() override {
    fs::create_directories(home);
    fs::create_directories(project / ".claude");
  }
  void TearDown() override { rt.stop(); }

  // The next captured plan, or none after five seconds.
  static std::optional<CapturedPlan> next(PlanReceiver& plans) {
    for (auto deadline = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < deadline;) {
      if (std::optional<CapturedPlan> plan = plans.try_receive()) return plan;
      std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
  }
};

TEST_F(PlanMonitorTest, PreparesTheDirectories) {
  PlanMonitor monitor(project, lookup);
  EXPECT_TRUE(fs::is_directory(home / ".claude/plans"));
  EXPECT_TRUE(fs::is_directory(project / ".claude/work"));
  EXPECT_EQ(monitor.work_dir(), project / ".claude/work");

  testing::TempDir bare{"vantrel-bare"};
  PlanMonitor without_claude(bare.path(), lookup);
  EXPECT_FALSE(fs::exists(bare.path() / ".claude"));
  EXPECT_TRUE(without_claude.scan_work_plans().empty());

  PlanMonitor no_home(std::nullopt, [] { return std::optional<fs::path>(); });
  EXPECT_FALSE(no_home.plans_dir());
  EXPECT_FALSE(no_home.work_dir());
}

TEST_F(PlanMonitorTest, ALinkedClaudeDirectoryOfTheRepositoryIsLeftAlone) {
  testing::TempDir elsewhere{"vantrel-elsewhere"};
  fs::remove(project / ".claude");
  fs::create_directory_symlink(elsewhere.path(), project / ".claude");
  PlanMonitor monitor(project, lookup);
  EXPECT_FALSE(fs::exists(elsewhere.path() / "work"));

  fs::create_directories(elsewhere.path() / "work");
  testing::write_file(elsewhere.path() / "work/plan.md", "1. x\n");
  EXPECT_TRUE(monitor.scan_work_plans().empty());
}

TEST_F(PlanMonitorTest, ScansWorkPlansAtStart) {
  testing::TempDir outside{"vantrel-outside"};
  PlanMonitor monitor(project, lookup);
  const fs::path work = project / ".claude/work";
  testing::write_file(work / "a.md", "1. a\n- [x] b\n");
  testing::write_file(work / "progress-1.md", "1. a\n");
  testing::write_file(work / "notes.txt", "1. a\n");
  testing::write_file(work / "sub/deep.md", "1. a\n");
  testing::write_file(outside.path() / "id_rsa", "KEY\n");
  fs::create_symlink(outside.path() / "id_rsa", work / "notes.md");
  std::vector<CapturedPlan> plans = monitor.scan_work_plans();
  ASSERT_EQ(plans.size(), 1u);
  EXPECT_EQ(plans[0].slug, "a");
  EXPECT_EQ(plans[0].checked_count, 1u);

  // A linked .claude/work is not scanned.
  fs::rename(work, project / ".claude/real-work");
  fs::create_directory_symlink(project / ".claude/real-work", work);
  EXPECT_TRUE(monitor.scan_work_plans().empty());
}

TEST_F(PlanMonitorTest, DeliversWorkPlansAsTheyAreWrittenButNeverThroughALink) {
  testing::TempDir outside{"vantrel-outside"};
  testing::write_file(outside.path() / "id_rsa", "-----BEGIN OPENSSH PRIVATE KEY-----\n");
  PlanMonitor monitor(project, lookup);
  Result<PlanReceiver> plans = monitor.start(rt);
  ASSERT_TRUE(plans) << plans.error().message();
  const fs::path work = project / ".claude/work";

  fs::create_symlink(outside.path() / "id_rsa", work / "notes.md");
  testing::write_file(work / "sub/deep.md", "1. a\n");
  testing::write_file(work / "sprint.notes.md", "1. a\n2. b\n- [ ] c\n");
  // A file written in steps arrives once per step; the last has the whole text.
  std::optional<CapturedPlan> plan;
  do {
    plan = next(plans.value());
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->slug, "sprint.notes");  // never "notes", never "deep"
    EXPECT_EQ(plan->source, PlanSource::WorkPlan);
  } while (plan->content != "1. a\n2. b\n- [ ] c\n");
  EXPECT_EQ(plan->step_count, 2u);
  EXPECT_EQ(plan->checkbox_count, 1u);
}

// The watch ends with the runtime's shutdown, and the receiver then learns that nothing more
// comes; a failed start hands out nothing.
TEST_F(PlanMonitorTest, TheChannelClosesAtShutdown) {
  PlanMonitor monitor(project, lookup);
  Result<PlanReceiver> plans = monitor.start(rt);
  ASSERT_TRUE(plans) << plans.error().message();
  rt.shutdown_signal().trigger();
  std::future<std::optional<CapturedPlan>> end = rt.spawn(plans.value().receive());
  ASSERT_EQ(end.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(end.get());

  fs::remove_all(home / ".claude/plans");
  testing::write_file(home / ".claude/plans", "a file where the directory belongs");
  Result<PlanReceiver> failed = monitor.start(rt);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().starts_with("Failed to start watching plans directory: "))
      << failed.error().message();
}

TEST_F(PlanMonitorTest, TakesOnlyAgentPlansBornAfterTheStart) {
  const fs::path plans_dir = home / ".claude/plans";
  fs::create_directories(plans_dir);
  testing::write_file(plans_dir / "old.md", "1. old\n");
  if (!birth_time(plans_dir / "old.md")) {
    GTEST_SKIP() << "the file system of " << plans_dir << " reports no birth times; agent plans are never taken there";
  }
  std::this_thread::sleep_for(20ms);  // past the file system's clock tick
  PlanMonitor monitor(project, lookup);
  Result<PlanReceiver> plans = monitor.start(rt);
  ASSERT_TRUE(plans) << plans.error().message();
  testing::write_file(plans_dir / "old.md", "1. old\n2. edited\n");
  testing::write_file(plans_dir / "notes.txt", "1. x\n");
  testing::write_file(plans_dir / "new-plan.md", "1. new\n");
  std::optional<CapturedPlan> plan = next(plans.value());
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->slug, "new-plan");
  EXPECT_EQ(plan->source, PlanSource::ClaudeCode);
  EXPECT_EQ(plan->checkbox_count, 0u);
}

TEST(PickActivePlan, AWorkPlanWinsThenTheNewest) {
  using namespace std::chrono;
  const system_clock::time_point t0{};
  auto plan = [](std::string slug, PlanSource source, system_clock::time_point modified) {
    CapturedPlan p;
    p.slug = std::move(slug);
    p.source = source;
    p.modified_at = modified;
    return p;
  };
  struct Case {
    std::vector<CapturedPlan> plans;
    std::optional<std::string> chosen;
  };
  const Case cases[] = {
      {{}, std::nullopt},
      {{plan("w1", PlanSource::WorkPlan, t0 + 1s), plan("w2", PlanSource::WorkPlan, t0 + 2s)}, "w2"},
      {{plan("w1", PlanSource::WorkPlan, t0 + 2s), plan("w2", PlanSource::WorkPlan, t0 + 2s)}, "w1"},
      {{plan("c1", PlanSource::ClaudeCode, t0 + 9s), plan("w1", PlanSource::WorkPlan, t0 + 1s)}, "w1"},
      {{plan("c1", PlanSource::ClaudeCode, t0 + 1s), plan("c2", PlanSource::ClaudeCode, t0 + 3s)}, "c2"},
  };
  for (const Case& c : cases) {
    std::optional<CapturedPlan> chosen = PlanMonitor::pick_active_plan(c.plans);
    EXPECT_EQ(chosen ? std::optional(chosen->slug) : std::nullopt, c.chosen);
  }
}

}  // namespace
}  // namespace vantrel::session
