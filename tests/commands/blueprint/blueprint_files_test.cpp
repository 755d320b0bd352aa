// `blueprint export`, `start` and `complete`: the plan file, the task context file, and what a
// cloned repository may have planted at their paths.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands/blueprint/plan_file.hpp"
#include "commands/blueprint/task_context.hpp"
#include "commands/code/launch_helpers.hpp"
#include "commands/repo_rig.hpp"
#include "json/json.hpp"
#include "support/files.hpp"
#include "support/temp_env.hpp"
#include "text/char_class.hpp"

namespace vantrel::commands::blueprint {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

using vantrel::testing::read_file;

void write(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

template <typename T>
T parsed(const std::string& text) {
  auto answer = vantrel::json::read_text<T>(text);
  if (!answer) throw std::runtime_error(answer.error().to_string());
  return *answer;
}

types::api::BlueprintDetail detail_of(const std::string& text) {
  return parsed<types::api::BlueprintDetail>(text);
}

types::api::BlueprintTaskDetail task_of(const std::string& text) {
  return parsed<types::api::BlueprintTaskDetail>(text);
}

class BlueprintFiles : public testing::RepoRig {
 protected:
  fs::path top() const { return repo.path(); }
  fs::path context_file() const { return top() / ".claude" / "blueprint-context.md"; }

  void serve_blueprint(const std::string& id, Json blueprint) {
    fake.on("GET", "/api/v1/o1/blueprints/" + id).reply(200, Json{{"data", blueprint}}.dump());
  }
  void serve_task(const std::string& id, Json task) {
    fake.on("GET", "/api/v1/o1/tasks/" + id).reply(200, Json{{"data", task}}.dump());
  }
  void serve_transition(const std::string& id, const std::string& status) {
    fake.on("POST", "/api/v1/o1/tasks/" + id + "/transition")
        .reply(200, Json{{"data", {{"id", id}, {"name", "Done " + id}, {"status", status}}}}.dump());
  }
  std::size_t transitions(const std::string& id) const {
    return sent("POST", "/api/v1/o1/tasks/" + id + "/transition").size();
  }
};

// ---- slug and plan file -----------------------------------------------------------------------

TEST(BlueprintSlug, SlugifyTable) {
  const std::string hundred(100, 'a');
  // 79 ASCII letters, then "é" over bytes 79 and 80: it begins before 80 and stays whole.
  const std::string across = std::string(79, 'b') + "\xc3\xa9" + "cc";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Auth Service, Phase 2!", "auth-service-phase-2"},
      {"***", "blueprint"},
      {"", "blueprint"},
      {"  Caf\xc3\xa9 \xe2\x98\x95 menu", "caf\xc3\xa9-menu"},
      {"--a--b--", "a-b"},
      {"../../x", "x"},
      {"\xc3\x84rger \xc2\xb2", "\xc3\xa4rger-\xc2\xb2"},
      {"bad \xff byte", "bad-byte"},
      {hundred, std::string(80, 'a')},
      {across, std::string(79, 'b') + "\xc3\xa9"},
      {std::string(79, 'c') + " " + "dd", std::string(79, 'c')},
  };
  for (const auto& [name, slug] : cases) EXPECT_EQ(slugify(name), slug) << name;
  EXPECT_EQ(text::replace_non_alphanumeric("a b-\xc3\xa9!\xff"), "a-b-\xc3\xa9--");
}

TEST(BlueprintSlug, TheServiceSlugIsKeptOnlyWhenItIsOneSafeComponent) {
  const std::vector<std::pair<Json, std::string>> cases = {
      {"Auth_Service.V2", "Auth_Service.V2"},
      {"../../x", "my-plan"},
      {"a/b", "my-plan"},
      {"a\\b", "my-plan"},
      {"..", "my-plan"},
      {".", "my-plan"},
      {"", "my-plan"},
      {nullptr, "my-plan"},
  };
  for (const auto& [slug, expected] : cases) {
    Json blueprint = {{"id", "b"}, {"name", "My Plan"}, {"status", "draft"}};
    if (!slug.is_null()) blueprint["slug"] = slug;
    EXPECT_EQ(plan_slug(detail_of(blueprint.dump())), expected) << slug;
  }
}

TEST(BlueprintPlanFile, RendersEpicsTasksAndCounts) {
  const auto detail = detail_of(R"({"id": "bp1", "name": "Auth", "status": "active", "task_count": 9,
      "completed_task_count": 4, "progress": {"total": 5, "completed": 1, "percentage": 20},
      "epics": [{"id": "e1", "name": "Backend", "tasks": [
                   {"id": "t1", "name": "Design schema", "status": "completed"},
                   {"id": "t2", "name": "Write migration", "status": "pending"},
                   {"id": "t3", "name": "Add endpoint", "status": "in_progress"},
                   {"id": "t4", "name": "Keys", "status": "blocked"},
                   {"id": "t5", "name": "Docs"}]},
                {"id": "e2", "name": "Empty"}]})");
  EXPECT_EQ(render_plan_file(detail),
            "# Plan: Auth\n\n**Blueprint**: bp1\n**Status**: active\n**Progress**: 1/5 tasks completed\n\n"
            "## Backend\n\n- [x] Design schema\n- [ ] Write migration\n- [ ] Add endpoint (in_progress)\n"
            "- [ ] Keys (blocked)\n- [ ] Docs\n\n## Empty\n\nNo tasks.\n\n");
  EXPECT_EQ(
      render_plan_file(detail_of(R"({"id": "b", "name": "N", "status": "draft"})")),
      "# Plan: N\n\n**Blueprint**: b\n**Status**: draft\n**Progress**: 0/0 tasks completed\n\nNo epics defined.\n");
}

// ---- export -------------------------------------------------------------------------------------

TEST_F(BlueprintFiles, ExportAutoDetectsAndWritesThePlanFile) {
  fake.on("GET", "/api/v1/o1/projects/p1/blueprints")
      .reply(200, R"({"data": [{"id": "bp0", "name": "Old", "status": "draft"},
                               {"id": "bp1", "name": "Auth Service", "status": "active"}]})");
  serve_blueprint("bp1", {{"id", "bp1"},
                          {"name", "Auth Service"},
                          {"status", "active"},
                          {"task_count", 3},
                          {"completed_task_count", 1},
                          {"epics", Json::array({{{"id", "e"}, {"name", "E"}}})}});
  const fs::path sub = top() / "src" / "deep";
  fs::create_directories(sub);
  vantrel::testing::ScopedCwd inside(sub);
  EXPECT_EQ(run("--no-color blueprint export"),
            "  ✓ Auto-detected blueprint: Auth Service\n\n"
            "  ✓ Exported blueprint \"Auth Service\" to .claude/work/plan-auth-service.md\n"
            "  1 epics, 3 tasks (1 completed)\n\n");
  EXPECT_TRUE(read_file(top() / ".claude/work/plan-auth-service.md").starts_with("# Plan: Auth Service\n"));
  EXPECT_FALSE(fs::exists(sub / ".claude"));
}

TEST_F(BlueprintFiles, AHostileSlugStaysInsideTheWorkDirectory) {
  serve_blueprint("bp1", {{"id", "bp1"}, {"name", "Billing Plan"}, {"status", "draft"}, {"slug", "../../x"}});
  run("--no-color blueprint export --id bp1");
  EXPECT_TRUE(fs::is_regular_file(top() / ".claude/work/plan-billing-plan.md"));
  for (const fs::path& outside : {top() / "x.md", top() / ".claude/x.md", top().parent_path() / "x.md",
                                  top() / ".claude/plan-..", top() / "plan-../x.md"}) {
    EXPECT_FALSE(fs::exists(outside)) << outside;
  }
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(top() / ".claude/work")) ++entries;
  EXPECT_EQ(entries, 1u);  // no temporary file left behind
}

TEST_F(BlueprintFiles, ExportNeverWritesThroughALink) {
  vantrel::testing::TempDir outside;
  serve_blueprint("bp1", {{"id", "bp1"}, {"name", "P"}, {"status", "draft"}, {"slug", "p"}});

  // .claude a link out of the repository: refused, nothing written there.
  fs::create_directory_symlink(outside.path(), top() / ".claude");
  AppError error = failure_of("blueprint export --id bp1");
  EXPECT_NE(error.message().find(".claude is a symbolic link; refusing to write through it"), std::string::npos)
      << error.message();
  EXPECT_TRUE(fs::is_empty(outside.path()));
  fs::remove(top() / ".claude");

  // .claude/work a link: refused likewise.
  fs::create_directory(top() / ".claude");
  fs::create_directory_symlink(outside.path(), top() / ".claude/work");
  error = failure_of("blueprint export --id bp1");
  EXPECT_TRUE(error.message().starts_with("Failed to write plan file ")) << error.message();
  EXPECT_TRUE(fs::is_empty(outside.path()));
  fs::remove(top() / ".claude/work");

  // A (dangling) link at the plan file itself is replaced, its target never created.
  fs::create_directory(top() / ".claude/work");
  fs::create_symlink(outside.path() / "stolen.md", top() / ".claude/work/plan-p.md");
  run("blueprint export --id bp1");
  EXPECT_FALSE(fs::is_symlink(top() / ".claude/work/plan-p.md"));
  EXPECT_TRUE(read_file(top() / ".claude/work/plan-p.md").starts_with("# Plan: P\n"));
  EXPECT_TRUE(fs::is_empty(outside.path()));
}

TEST_F(BlueprintFiles, ExportErrorsNameTheStep) {
  serve_blueprint("bp1", {{"id", "bp1"}, {"name", "P"}, {"status", "draft"}});
  write(top() / ".claude", "plain file");
  EXPECT_TRUE(failure_of("blueprint export --id bp1").message().starts_with("Failed to write plan file "));
  fs::remove(top() / ".claude");
  fs::permissions(top(), fs::perms::owner_write, fs::perm_options::remove);
  if (::geteuid() != 0) {
    EXPECT_TRUE(
        failure_of("blueprint export --id bp1").message().starts_with("Failed to create .claude/work/ directory: "));
  }
  fs::permissions(top(), fs::perms::owner_write, fs::perm_options::add);
  fake.on("GET", "/api/v1/o1/blueprints/gone").reply(404, R"({"error": "nope"})");
  failure_of("blueprint export --id gone");
  EXPECT_FALSE(fs::exists(top() / ".claude"));
}

TEST_F(BlueprintFiles, AnEditedPlanFileIsKeptAsABackup) {
  serve_blueprint("bp1", {{"id", "bp1"}, {"name", "P"}, {"status", "draft"}, {"slug", "p"}});
  const fs::path plan = top() / ".claude/work/plan-p.md";
  const fs::path backups = top() / ".claude/.backups/plan-p";
  const auto kept = [&] {
    std::vector<std::string> texts;
    if (fs::exists(backups)) {
      for (const auto& entry : fs::directory_iterator(backups)) texts.push_back(read_file(entry.path()));
    }
    return texts;
  };
  // A plan file of the user's own before any export, then exports with and without edits between.
  fs::create_directories(plan.parent_path());
  write(plan, "MY OWN NOTES\n");
  run("--no-color blueprint export --id bp1");
  EXPECT_EQ(kept(), std::vector<std::string>{"MY OWN NOTES\n"});
  EXPECT_NE(terminal.errors.find("  ⚠ .claude/work/plan-p.md held changes of your own: they are kept in "
                                 ".claude/.backups/plan-p/"),
            std::string::npos)
      << terminal.errors;
  EXPECT_TRUE(read_file(plan).starts_with("# Plan: P\n"));

  terminal.errors.clear();
  serve_blueprint("bp1", {{"id", "bp1"}, {"name", "P"}, {"status", "active"}, {"slug", "p"}});
  run("--no-color blueprint export --id bp1");  // the service changed, the file did not
  EXPECT_EQ(kept().size(), 1u);
  EXPECT_EQ(terminal.errors, "");

  write(plan, read_file(plan) + "- [ ] my extra step\n");
  run("--no-color blueprint export --id bp1");
  ASSERT_EQ(kept().size(), 2u);
  EXPECT_NE(terminal.errors.find("held changes of your own"), std::string::npos);

  // Something that is no regular file is not copied (nor waited on).
  fs::remove(plan);
  ASSERT_EQ(::mkfifo(plan.c_str(), 0600), 0);
  run("--no-color blueprint export --id bp1");
  EXPECT_TRUE(fs::is_regular_file(plan));
  EXPECT_EQ(kept().size(), 2u);
}

TEST_F(BlueprintFiles, ControlCharactersFromTheServiceNeverReachTheFiles) {
  const std::string planted = std::string("\x1b]0;owned\x07\x1b[2J\x7f\xc2\x9b") + '\0' + "\u202e";
  serve_blueprint("bp1",
                  {{"id", "bp1"},
                   {"name", "P" + planted},
                   {"status", "draft" + planted},
                   {"slug", "p"},
                   {"epics", Json::array({{{"id", "e"},
                                           {"name", "E" + planted},
                                           {"tasks", Json::array({{{"id", "t"}, {"name", "T\t" + planted}}})}}})}});
  serve_task("t1",
             {{"id", "t1"}, {"name", "Login" + planted}, {"status", "pending"}, {"description", "a\tb\n" + planted}});
  serve_transition("t1", "in_progress");
  run("--no-color blueprint export --id bp1");
  run("--no-color blueprint start t1");
  for (const fs::path& file : {top() / ".claude/work/plan-p.md", context_file()}) {
    const std::string text = read_file(file);
    for (const std::string& control :
         std::vector<std::string>{"\x1b", "\x07", "\x7f", "\xc2\x9b", std::string(1, '\0'), std::string("\u202e")}) {
      EXPECT_EQ(text.find(control), std::string::npos) << file << " holds " << Json(control).dump();
    }
  }
  EXPECT_NE(read_file(top() / ".claude/work/plan-p.md").find("- [ ] T\t]0;owned[2J\n"), std::string::npos);
  EXPECT_NE(read_file(context_file()).find("a\tb\n]0;owned"), std::string::npos);
}

TEST(BlueprintLaunchContext, TheAutoDetectedContextFileLosesControlCharacters) {
  // The launch writes the same file from the active blueprint's text.
  const vantrel::testing::TempDir dir;
  const fs::path path = dir.path() / ".claude" / "blueprint-context.md";
  ASSERT_TRUE(code::write_new_blueprint_context(path, "# Active Blueprint: P\x1b]0;x\x07\n\t- T\x1b[2J\x7f\u202e\n"));
  EXPECT_EQ(read_file(path), "# Active Blueprint: P]0;x\n\t- T[2J\n");
}

// ---- task context -------------------------------------------------------------------------------

TEST(BlueprintTaskContext, RichTaskGolden) {
  const auto task = task_of(R"({"id": "t1", "name": "Add login", "status": "in_progress", "priority": "high",
      "epic": {"id": "e1", "name": "Auth"}, "description": "Let users sign in.",
      "acceptance_criteria": ["Form shows", {"description": "Errors shown"}, {"description": 3}, 42, null, [1, "a"]],
      "ai_context": {"zeta": [1, {"b": 2, "a": 1}], "alpha": "x"},
      "dependencies": [{"id": "d1", "name": "Schema", "status": "completed"},
                       {"id": "d2", "name": "API", "status": "in_progress"},
                       {"id": "d3", "status": "blocked"}, {"id": "d4", "name": "Old", "status": "skipped"},
                       {"id": "d5", "name": "Later"}]})");
  EXPECT_EQ(render_task_context(task),
            "# Active Blueprint Task\n\n"
            "> This file is auto-generated by `vantrel blueprint start`. Do not edit manually.\n"
            "> Run `vantrel blueprint complete t1` when done.\n\n"
            "## Task: Add login\n\n**Epic:** Auth\n**Priority:** high\n**Status:** in_progress\n\n"
            "## Description\n\nLet users sign in.\n\n"
            "## Acceptance Criteria\n\n- [ ] Form shows\n- [ ] Errors shown\n- [ ] Unknown criterion\n- [ ] 42\n"
            "- [ ] null\n- [ ] [1,\"a\"]\n\n"
            "## AI Context\n\n{\n  \"alpha\": \"x\",\n  \"zeta\": [\n    1,\n    {\n      \"a\": 1,\n      \"b\": 2\n"
            "    }\n  ]\n}\n\n"
            "## Dependencies\n\n- ✓ Schema [completed]\n- → API [in_progress]\n- ⊘ Unknown [blocked]\n"
            "- – Old [skipped]\n- ○ Later [unknown]\n\n");
}

TEST(BlueprintTaskContext, DefaultsAndAbsentSections) {
  EXPECT_EQ(render_task_context(task_of(R"({"id": "t", "name": "N", "epic": {"id": "e"}, "ai_context": null})")),
            "# Active Blueprint Task\n\n"
            "> This file is auto-generated by `vantrel blueprint start`. Do not edit manually.\n"
            "> Run `vantrel blueprint complete t` when done.\n\n"
            "## Task: N\n\n**Epic:** Unknown\n**Priority:** normal\n**Status:** pending\n\n"
            "## Description\n\nNo description provided.\n\n");
  const std::string text =
      render_task_context(task_of(R"({"id": "t", "name": "N", "description": "", "ai_context": "plain"})"));
  EXPECT_NE(text.find("## Description\n\n\n\n## AI Context\n\nplain\n\n"), std::string::npos) << text;
}

TEST_F(BlueprintFiles, StartWritesTheContextFileAtTheTopLevel) {
  serve_task("t1", {{"id", "t1"}, {"name", "Login"}, {"status", "pending"}});
  serve_transition("t1", "in_progress");
  const fs::path sub = top() / "pkg";
  fs::create_directory(sub);
  vantrel::testing::ScopedCwd inside(sub);
  EXPECT_EQ(run("--no-color blueprint start t1"),
            "  ✓ Started task: Login\n    → Epic: Unknown\n    → Priority: normal\n\n"
            "  Context written to .claude/blueprint-context.md\n"
            "  This context will be available in your next Claude Code session.\n");
  ASSERT_EQ(transitions("t1"), 1u);
  EXPECT_EQ(sent("POST", "/api/v1/o1/tasks/t1/transition").at(0).json(), Json({{"status", "in_progress"}}));
  const std::string file = read_file(context_file());
  EXPECT_TRUE(file.starts_with("# Active Blueprint Task\n")) << file;
  EXPECT_NE(file.find("**Status:** in_progress\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(sub / ".claude"));
}

TEST_F(BlueprintFiles, StartDecidesByTheTaskStatus) {
  serve_task("t1", {{"id", "t1"}, {"name", "Login"}, {"status", "in_progress"}});
  EXPECT_TRUE(
      run("--no-color blueprint start t1")
          .starts_with("  ⚠ Task is already in_progress. Refreshing context file.\n  ✓ Refreshed task: Login\n"));
  EXPECT_EQ(transitions("t1"), 0u);
  EXPECT_TRUE(fs::is_regular_file(context_file()));

  fs::remove(context_file());
  for (const std::string status : {"completed", "skipped"}) {
    serve_task("t2", {{"id", "t2"}, {"name", "Old"}, {"status", status}});
    EXPECT_EQ(failure_of("blueprint start t2").message(),
              "Task is already " + status + ". Cannot start a " + status + " task.");
  }
  EXPECT_EQ(transitions("t2"), 0u);
  EXPECT_FALSE(fs::exists(context_file()));

  // Blocked and status-less tasks are started.
  for (const Json& status : {Json("blocked"), Json(nullptr)}) {
    Json task = {{"id", "t3"}, {"name", "B"}};
    if (!status.is_null()) task["status"] = status;
    serve_task("t3", task);
    serve_transition("t3", "in_progress");
    EXPECT_TRUE(run("--no-color blueprint start t3").starts_with("  ✓ Started task: B\n")) << status;
  }
  EXPECT_EQ(transitions("t3"), 2u);
}

TEST_F(BlueprintFiles, AFailedTransitionStillWritesTheFileWithTheHeldStatus) {
  serve_task("t1", {{"id", "t1"}, {"name", "Login"}, {"status", "blocked"}, {"priority", "high"}});
  fake.on("POST", "/api/v1/o1/tasks/t1/transition").reply(409, R"({"error": "not allowed"})");
  EXPECT_TRUE(run("--no-color blueprint start t1").starts_with("  ✓ Context written for: Login\n"));
  EXPECT_NE(terminal.errors.find("Could not update task status: "), std::string::npos) << terminal.errors;
  EXPECT_NE(terminal.errors.find("Writing context file anyway."), std::string::npos);
  const std::string file = read_file(context_file());
  EXPECT_NE(file.find("**Status:** blocked\n"), std::string::npos) << file;
  EXPECT_EQ(file.find("in_progress"), std::string::npos);
}

TEST_F(BlueprintFiles, StartNeverWritesThroughALink) {
  vantrel::testing::TempDir outside;
  serve_task("t1", {{"id", "t1"}, {"name", "Login"}, {"status", "in_progress"}});

  // A dangling link at the context file: replaced by the file, its target never created.
  fs::create_directory(top() / ".claude");
  fs::create_symlink(outside.path() / "planted.md", context_file());
  run("blueprint start t1");
  EXPECT_FALSE(fs::is_symlink(context_file()));
  EXPECT_TRUE(read_file(context_file()).starts_with("# Active Blueprint Task\n"));
  EXPECT_TRUE(fs::is_empty(outside.path()));
  fs::remove_all(top() / ".claude");

  // .claude a link out of the repository: refused.
  fs::create_directory_symlink(outside.path(), top() / ".claude");
  const AppError error = failure_of("blueprint start t1");
  EXPECT_TRUE(error.message().starts_with("Failed to write context file ")) << error.message();
  EXPECT_NE(error.message().find("symbolic link"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(outside.path()));
  fs::remove(top() / ".claude");

  // .claude a plain file: the write fails.
  write(top() / ".claude", "x");
  EXPECT_TRUE(failure_of("blueprint start t1").message().starts_with("Failed to write context file "));
}

TEST_F(BlueprintFiles, CompleteRemovesTheFileOnlyAfterTheServiceAgrees) {
  fs::create_directory(top() / ".claude");
  write(context_file(), "old");
  fake.on("POST", "/api/v1/o1/tasks/t1/transition").reply(409, R"({"error": "not allowed"})");
  failure_of("--no-color blueprint complete t1");
  EXPECT_NE(terminal.errors.find("✗ Could not complete task: "), std::string::npos) << terminal.errors;
  EXPECT_TRUE(fs::exists(context_file()));

  serve_transition("t1", "completed");
  EXPECT_EQ(run("--no-color blueprint complete t1"),
            "  ✓ Completed task: Done t1\n    → Status: [completed]\n    → Context file cleaned up\n");
  EXPECT_FALSE(fs::exists(context_file()));
  EXPECT_EQ(sent("POST", "/api/v1/o1/tasks/t1/transition").back().json(), Json({{"status", "completed"}}));

  EXPECT_EQ(run("--no-color blueprint complete t1"), "  ✓ Completed task: Done t1\n    → Status: [completed]\n");
  EXPECT_EQ(terminal.errors, "");
}

TEST_F(BlueprintFiles, CompleteDoesNotFollowALinkedClaudeDirectory) {
  vantrel::testing::TempDir outside;
  write(outside.path() / "blueprint-context.md", "theirs");
  fs::create_directory_symlink(outside.path(), top() / ".claude");
  serve_transition("t1", "completed");
  EXPECT_EQ(run("--no-color blueprint complete t1"), "  ✓ Completed task: Done t1\n    → Status: [completed]\n");
  EXPECT_NE(terminal.errors.find("Could not remove context file: "), std::string::npos) << terminal.errors;
  EXPECT_EQ(read_file(outside.path() / "blueprint-context.md"), "theirs");
}

}  // namespace
}  // namespace vantrel::commands::blueprint
