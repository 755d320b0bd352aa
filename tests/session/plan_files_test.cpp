#include "session/plan_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/files.hpp"
#include "support/temp_env.hpp"

namespace vantrel::session {
namespace {

namespace fs = std::filesystem;

TEST(PlanSteps, NumberedLinesCount) {
  struct Case {
    std::string text;
    std::uint32_t steps;
  };
  const Case cases[] = {
      {"1. Do it\n  12. Next\r\n3.", 3},
      {"1) Do it\nStep 1.\n1 . x\na. b\n.5", 0},
      {"\u3000\u0661. Arabic-Indic\n\u2167. Roman numeral\n\u00BD. half", 3},
      {"", 0},
      {"1.\n\n\n2.", 2},
  };
  for (const Case& c : cases) EXPECT_EQ(count_plan_steps(c.text), c.steps) << c.text;
}

TEST(PlanSteps, TheSevenLineExample) {
  const std::string plan = "1. a\n2. b\n- [x] done\n* [ ] open\n+ [X] also\n-  [ ]\n- [ ]";
  EXPECT_EQ(count_plan_steps(plan), 2u);
  const CheckboxCount boxes = count_plan_checkboxes(plan);
  EXPECT_EQ(boxes.checked, 2u);
  EXPECT_EQ(boxes.all, 4u);
}

TEST(WorkPlanFile, OnlyRegularMarkdownFilesReachedWithoutALink) {
  testing::TempDir dir;
  const fs::path work = dir.path();
  for (const char* name : {"plan.md", "progress-1.md", "notes.txt", ".md", "a.MD", "progress.md"}) {
    testing::write_file(work / name, "1. x\n");
  }
  testing::write_file(work / "bad\xFFname.md", "x");
  fs::create_directory(work / "x.md");
  fs::create_symlink(work / "plan.md", work / "linked.md");
  ASSERT_EQ(::mkfifo((work / "fifo.md").c_str(), 0600), 0);

  struct Case {
    const char* name;
    bool work_plan;
  };
  const Case cases[] = {
      {"plan.md", true},  {"progress.md", true}, {"progress-1.md", false},  {"notes.txt", false},
      {".md", false},     {"a.MD", false},       {"x.md", false},           {"linked.md", false},
      {"fifo.md", false}, {"missing.md", false}, {"bad\xFFname.md", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_work_plan_file(work / c.name), c.work_plan) << c.name;
}

TEST(ReadPlan, WorkPlansCarryTheirCountsAndSlug) {
  testing::TempDir dir;
  const fs::path path = dir.path() / "sprint.notes.md";
  testing::write_file(path, "1. a\n- [x] b\n- [ ] c\n");
  Result<CapturedPlan> plan = read_work_plan(path);
  ASSERT_TRUE(plan) << plan.error().message();
  EXPECT_EQ(plan.value().slug, "sprint.notes");
  EXPECT_EQ(plan.value().path, path);
  EXPECT_EQ(plan.value().content, "1. a\n- [x] b\n- [ ] c\n");
  EXPECT_EQ(plan.value().step_count, 1u);
  EXPECT_EQ(plan.value().checked_count, 1u);
  EXPECT_EQ(plan.value().checkbox_count, 2u);
  EXPECT_EQ(plan.value().source, PlanSource::WorkPlan);
  EXPECT_EQ(plan.value().modified_at, std::chrono::file_clock::to_sys(fs::last_write_time(path)));

  Result<CapturedPlan> agent_plan = read_plan_file(path);
  ASSERT_TRUE(agent_plan);
  EXPECT_EQ(agent_plan.value().source, PlanSource::ClaudeCode);
  EXPECT_EQ(agent_plan.value().checkbox_count, 0u);
}

// A cloned repository's .claude/work/notes.md may point anywhere, e.g. at ~/.ssh/id_rsa.
TEST(ReadPlan, AWorkPlanIsNeverReadThroughALinkOrBeyondItsCap) {
  testing::TempDir dir;
  testing::write_file(dir.path() / "id_rsa", "-----BEGIN OPENSSH PRIVATE KEY-----\n");
  fs::create_symlink(dir.path() / "id_rsa", dir.path() / "notes.md");
  Result<CapturedPlan> linked = read_work_plan(dir.path() / "notes.md");
  ASSERT_FALSE(linked);
  EXPECT_NE(linked.error().message().find("Failed to read work plan file: " + (dir.path() / "notes.md").string()),
            std::string::npos);

  testing::write_file(dir.path() / "big.md", std::string(work_plan_size_limit + 1, 'x'));
  EXPECT_FALSE(read_work_plan(dir.path() / "big.md"));
  testing::write_file(dir.path() / "bad.md", "\xFF");
  EXPECT_FALSE(read_work_plan(dir.path() / "bad.md"));
  ASSERT_EQ(::mkfifo((dir.path() / "fifo.md").c_str(), 0600), 0);
  EXPECT_FALSE(read_work_plan(dir.path() / "fifo.md"));
  // The user's own plans follow links, as before.
  EXPECT_TRUE(read_plan_file(dir.path() / "notes.md"));
}

}  // namespace
}  // namespace vantrel::session
