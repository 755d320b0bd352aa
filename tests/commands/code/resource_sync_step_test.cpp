// The launch step that writes the team's resources and conventions for the agent, against the
// fake service, in a temporary repository linked to acme/app.

#include "commands/code/resource_sync_step.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "services/sync/sync_rig.hpp"
#include "support/fake_service.hpp"
#include "support/files.hpp"
#include "support/scoped_cwd.hpp"
#include "support/temp_env.hpp"

namespace vantrel::commands::code {
namespace {

namespace fs = std::filesystem;
using Kind = AppError::Kind;

using services::testing::effective_resource;
using services::testing::envelope;
using services::testing::listed_resource;

class ResourceSyncStep : public ::testing::Test {
 protected:
  ResourceSyncStep() {
    fs::create_directories(repo);
    services::ApiClientOptions options;
    options.base_url = fake.url();
    api = services::ApiClient::create(std::move(options));
    api->set_token("tok");
    seams.flush = [this](output::OutputBuffer& screen) {
      flushed += screen.text();
      screen.lines.clear();
      return std::error_code();
    };
    seams.detect_stacks = [] { return services::StackDetection{}; };
    seams.hooks.log = [this](std::string_view component, std::string_view message) {
      log.push_back(std::string(component) + " " + std::string(message));
    };
  }

  ResourceSyncResult run() { return sync_resources(api, project, false, std::nullopt, buffer, seams); }

  void serve_defaults() {
    fake.on("GET", "/api/v1/resources/effective")
        .reply_json(200, envelope(nlohmann::json::array(
                             {effective_resource("agent", "code-reviewer", "Review.\n", "0123456789abcdef"),
                              effective_resource("skill", "tests", "Test.\n"),
                              effective_resource("rule", "style", "Tabs.\n")})));
    fake.on("GET", "/api/v1/acme/playbooks/for_stacks").reply_json(200, envelope(nlohmann::json::array()));
    // The service lists what it synchronised, so only hand-written agents count as unsynced.
    const nlohmann::json listed = listed_resource("agent", "code-reviewer", "Code Reviewer");
    fake.on("GET", "/api/v1/resources").reply_json(200, envelope(nlohmann::json::array({listed})));
  }

  bool has_line(std::string_view line) const {
    for (const std::string& added : buffer.lines) {
      if (added == line) return true;
    }
    return false;
  }

  testing::TempHome home;
  testing::TempDir root{"vantrel-launch"};
  fs::path repo = root.path() / "repo";
  testing::FakeService fake;
  std::shared_ptr<services::ApiClient> api;
  LaunchProject project{.org = "acme", .project_slug = "app", .project_id = "p1", .linked = true};
  output::OutputBuffer buffer{.level = 2};
  ResourceSyncSeams seams;
  std::string flushed;
  std::vector<std::string> log;
};

TEST_F(ResourceSyncStep, WritesTheResourcesAndReportsThem) {
  testing::ScopedCwd cwd(repo);
  serve_defaults();

  const ResourceSyncResult result = run();

  EXPECT_EQ(testing::read_file(repo / ".claude/agents/code-reviewer.md").rfind("---\nvantrel:\n  version_hash:", 0),
            0u);
  EXPECT_TRUE(fs::exists(repo / ".claude/skills/tests/SKILL.md"));
  EXPECT_TRUE(fs::exists(repo / ".claude/rules/style.md"));
  EXPECT_TRUE(
      nlohmann::json::parse(testing::read_file(repo / ".vantrel/cache/hashes.json")).contains("agent:code-reviewer"));
  EXPECT_TRUE(fs::exists(repo / ".vantrel/cache/last-sync.json"));
  ASSERT_EQ(result.resource_snapshot.size(), 3u);
  EXPECT_FALSE(result.playbook_cache);

  bool synced_row = false;
  for (const std::string& line : buffer.lines) {
    synced_row |= line.rfind("    synced  1 agent, 1 skill, 1 rule  ", 0) == 0 && line.ends_with("s");
  }
  EXPECT_TRUE(synced_row) << buffer.text();
  EXPECT_TRUE(has_line("            code-reviewer (0123456)")) << buffer.text();
  EXPECT_NE(flushed.find("Welcome to vantrel!"), std::string::npos);
  EXPECT_NE(flushed.find("Syncing resources...\n"), std::string::npos);
  EXPECT_EQ(testing::read_file(home.cache_home() / "vantrel" / "first-run-completed.txt"), "completed");
}

TEST_F(ResourceSyncStep, TheWelcomeComesOnceAndQuietKeepsOnlyItsBlanksAndRows) {
  testing::ScopedCwd cwd(repo);
  serve_defaults();
  buffer.level = 0;
  run();
  EXPECT_EQ(flushed, "\n\n\n");  // the welcome's blank lines; its text needs level 1
  EXPECT_TRUE(fs::exists(home.cache_home() / "vantrel" / "first-run-completed.txt"));
  EXPECT_TRUE(has_line("    synced  1 agent, 1 skill, 1 rule")) << buffer.text();

  flushed.clear();
  buffer.lines.clear();
  buffer.level = 1;
  run();
  EXPECT_EQ(flushed.find("Welcome"), std::string::npos);
  EXPECT_TRUE(has_line("    synced  1 agent, 1 skill, 1 rule"));
}

TEST_F(ResourceSyncStep, AnUnlinkedProjectDoesNothing) {
  testing::ScopedCwd cwd(repo);
  project.linked = false;
  const ResourceSyncResult result = run();
  EXPECT_TRUE(result.resource_snapshot.empty());
  EXPECT_TRUE(buffer.lines.empty());
  EXPECT_TRUE(flushed.empty());
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_FALSE(fs::exists(home.cache_home() / "vantrel" / "first-run-completed.txt"));
  EXPECT_TRUE(fs::is_empty(repo));
}

TEST_F(ResourceSyncStep, AnUnreachableServiceIsARowAndTouchesNothing) {
  testing::ScopedCwd cwd(repo);
  fake.stop();
  const ResourceSyncResult result = run();
  EXPECT_TRUE(result.resource_snapshot.empty());
  EXPECT_TRUE(has_line("      sync  skipped (API unavailable, using local resources)")) << buffer.text();
  EXPECT_TRUE(has_line("   warning  Could not fetch playbooks (network issue). Using cached if available."));
  bool up_to_date = false;
  for (const std::string& line : buffer.lines) up_to_date |= line.rfind("    synced  up to date", 0) == 0;
  EXPECT_TRUE(up_to_date) << buffer.text();
  EXPECT_TRUE(fs::is_empty(repo));
}

// What a cloned repository or a dotfile manager leaves in the way: the sync is skipped with a
// row that names the path, nothing is written through a link, and the launch goes on.
TEST_F(ResourceSyncStep, ARepositoryThatCannotBeWrittenSkipsTheSyncWithARow) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& elsewhere)> plant;
    std::string named;  // the path the row names
  };
  const Case cases[] = {
      {"linked .claude",
       [this](const fs::path& elsewhere) { fs::create_directory_symlink(elsewhere, repo / ".claude"); },
       ".claude is a symbolic link"},
      {"linked agents directory",
       [this](const fs::path& elsewhere) {
         fs::create_directories(repo / ".claude");
         fs::create_directory_symlink(elsewhere, repo / ".claude/agents");
       },
       ".claude/agents is a symbolic link"},
      {"linked agent file",
       [this](const fs::path& elsewhere) {
         fs::create_directories(repo / ".claude/agents");
         testing::write_file(elsewhere / "mine.md", "my own agent\n");
         fs::create_symlink(elsewhere / "mine.md", repo / ".claude/agents/code-reviewer.md");
       },
       ".claude/agents/code-reviewer.md"},
      {"agents is a file", [this](const fs::path&) { testing::write_file(repo / ".claude/agents", "not a directory"); },
       ".claude/agents is not a directory"},
  };
  serve_defaults();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(repo);
    fs::create_directories(repo);
    testing::TempDir elsewhere;
    c.plant(elsewhere.path());
    std::vector<std::string> before;
    for (const auto& entry : fs::recursive_directory_iterator(elsewhere.path())) before.push_back(entry.path());
    testing::ScopedCwd cwd(repo);
    buffer.lines.clear();

    ResourceSyncResult result;
    ASSERT_NO_THROW(result = run());

    EXPECT_TRUE(result.resource_snapshot.empty());
    std::vector<std::string> after;
    for (const auto& entry : fs::recursive_directory_iterator(elsewhere.path())) after.push_back(entry.path());
    EXPECT_EQ(after, before) << "written through the link";
    if (fs::exists(elsewhere.path() / "mine.md"))
      EXPECT_EQ(testing::read_file(elsewhere.path() / "mine.md"), "my own agent\n");
    bool row = false;
    for (const std::string& line : buffer.lines) {
      row |= line.rfind("      sync  skipped: ", 0) == 0 && line.find(c.named) != std::string::npos;
    }
    EXPECT_TRUE(row) << buffer.text();
    EXPECT_NE(buffer.text().find(kUnwritableSyncHint), std::string::npos) << buffer.text();
  }
}

TEST_F(ResourceSyncStep, AnyOtherServiceFailureEndsTheLaunch) {
  testing::ScopedCwd cwd(repo);
  fake.on("GET", "/api/v1/resources/effective").reply_error(404, "no such organization");
  try {
    run();
    FAIL() << "the step succeeded";
  } catch (const AppError& error) {
    EXPECT_EQ(error.kind(), Kind::Api);
    EXPECT_EQ(error.message(), "API error (404): no such organization");
  }
}

TEST_F(ResourceSyncStep, PlaybooksGiveTheItemTheDocumentAndTheCache) {
  testing::ScopedCwd cwd(repo);
  serve_defaults();
  fake.on("GET", "/api/v1/acme/playbooks/for_stacks")
      .reply_json(200,
                  envelope(nlohmann::json::array({nlohmann::json{
                      {"id", "pb"},
                      {"name", "rails"},
                      {"owner_type", "platform"},
                      {"conventions", nlohmann::json::array({nlohmann::json{
                                          {"id", "c1"}, {"category", "naming"}, {"key", "k"}, {"value", "v"}}})}}})));
  fake.on("GET", "/api/v1/acme/convention_overrides").reply_json(200, envelope(nlohmann::json::array()));

  const ResourceSyncResult result = run();

  ASSERT_TRUE(result.playbook_cache);
  EXPECT_EQ(result.playbook_cache->conventions->list->size(), 1u);
  bool row = false;
  for (const std::string& line : buffer.lines) {
    row |= line.rfind("    synced  1 agent, 1 skill, 1 rule, 1 playbook (1 conventions)", 0) == 0;
  }
  EXPECT_TRUE(row) << buffer.text();
  EXPECT_TRUE(has_line("            .claude/playbooks.md"));
  EXPECT_TRUE(fs::exists(repo / ".claude/playbooks.md"));
}

TEST_F(ResourceSyncStep, PlaybooksNotFoundIsAWarningRow) {
  testing::ScopedCwd cwd(repo);
  serve_defaults();
  fake.on("GET", "/api/v1/acme/playbooks/for_stacks").reply_error(404, "none");
  const ResourceSyncResult result = run();
  EXPECT_FALSE(result.playbook_cache);
  EXPECT_TRUE(has_line("   warning  No playbooks found for detected stacks.")) << buffer.text();
}

TEST_F(ResourceSyncStep, UnsyncedLocalAgentsAreNamedTwoAtLevelTwo) {
  testing::ScopedCwd cwd(repo);
  serve_defaults();
  for (const std::string name : {"one", "two", "three", "four", "five"}) {
    testing::write_file(repo / ".claude/agents" / (name + ".md"), "mine\n");
  }
  run();

  const auto row = std::find_if(buffer.lines.begin(), buffer.lines.end(), [](const std::string& line) {
    return line.rfind("  unsynced  5 local resources  \u2192  vantrel resources import", 0) == 0;
  });
  ASSERT_NE(row, buffer.lines.end()) << buffer.text();
  ASSERT_GE(buffer.lines.end() - row, 4);
  EXPECT_EQ(row[3], "            ... and 3 more");
  EXPECT_EQ(row[1].rfind("            ", 0), 0u);
  EXPECT_EQ(testing::read_file(home.cache_home() / "vantrel" / "discovery-shown.txt"), "shown");

  buffer.lines.clear();
  buffer.level = 3;
  run();
  std::size_t names = 0;
  for (const std::string& line : buffer.lines) {
    for (const std::string name : {"one", "two", "three", "four", "five"}) names += line == "            " + name;
  }
  EXPECT_EQ(names, 5u);
}

TEST_F(ResourceSyncStep, AFailingFlushEndsTheLaunch) {
  testing::ScopedCwd cwd(repo);
  serve_defaults();
  seams.flush = [](output::OutputBuffer&) { return std::make_error_code(std::errc::broken_pipe); };
  try {
    run();
    FAIL() << "the step succeeded";
  } catch (const AppError& error) {
    EXPECT_EQ(error.kind(), Kind::Io);
  }
  EXPECT_FALSE(fs::exists(home.cache_home() / "vantrel" / "first-run-completed.txt"));
}

TEST(LaunchProjectOf, TheRegistrationGivesOrgAndLinked) {
  const LaunchProject project = launch_project_from(ProjectRegistration{
      .org_id = "o1", .project_slug = "app", .project_id = "p1", .repository = {}, .registered = true});
  EXPECT_EQ(project.org, "o1");
  EXPECT_EQ(project.project_slug, "app");
  EXPECT_EQ(project.project_id, "p1");
  EXPECT_TRUE(project.linked);
}

}  // namespace
}  // namespace vantrel::commands::code
