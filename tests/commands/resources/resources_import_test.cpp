// `resources import`: the choice of organisation and project, the listing, the selection, the
// conflict question, the summary, and agent folders that a cloned repository could plant.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "commands/repo_rig.hpp"
#include "commands/resources/import.hpp"
#include "support/files.hpp"

namespace vantrel::commands::resources::import {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using types::api::ProjectResolution;

// The path carries the organisation's id from the rig's resolution, o1, and not its slug.
const std::string kImportPath = "/api/v1/o1/resources/import";

// An agent owned by the platform. One with the same name as a local file is what sets off the
// conflict question.
Json platform_agent(const std::string& name) {
  return {{"id", "r-" + name},
          {"name", name},
          {"slug", name},
          {"resource_type", "agent"},
          {"owner_type", "platform"},
          {"ownership_mode", "inherit"},
          {"status", "published"},
          {"category", "general"}};
}

// The import reads the same resources path twice for different purposes: once to learn which
// agents the project already has, and once to find platform agents with clashing names. The
// helpers keep the two replies apart by their query.
class ResourcesImport : public testing::RepoRig {
 protected:
  // These replies let a plain import succeed without conflicts; a test overrides them by
  // registering its own for the same path.
  ResourcesImport() {
    // The project's agents (discovery) and the platform's (the conflict check): none by default.
    fake.on("GET", "/api/v1/resources").reply(200, R"({"data": []})");
    fake.on("POST", kImportPath).reply(201, R"({"data": {"id": "new"}})");
  }
  void agent_file(const std::string& name, const std::string& content) {
    repo.write_file(".claude/agents/" + name, content);
  }
  // The discovery query also carries resource_type=agent, so it fits both rules. The rule for the
  // organisation has to win, or discovery would report these agents as already present and nothing
  // would be left to import; keep it registered last.
  void platform_agents(const Json& agents) {
    fake.on("GET", "/api/v1/resources").when_query("resource_type", "agent").reply_json(200, {{"data", agents}});
    // Discovery asks with the organisation and project: it knows none of them.
    fake.on("GET", "/api/v1/resources").when_query("organization_id", "o1").reply(200, R"({"data": []})");
  }
  // Names come in the order sent, and repeats are kept, so the result also shows an agent sent
  // twice.
  std::vector<std::string> imported_names() const {
    std::vector<std::string> names;
    for (const auto& request : sent("POST", kImportPath)) names.push_back(request.json()["name"]);
    return names;
  }
};

TEST_F(ResourcesImport, DryRunListsWhatWouldBeImportedAndSendsNothing) {
  agent_file("new.md", "hi\n");
  // Files that do not end in .md are not agents, so the count in the output stays at 1.
  agent_file("notes.txt", "skipped");
  EXPECT_EQ(run("--no-color resources import --dry-run --auto-import"),
            "Detecting project...\n   Found: acme/app\n   Resolving organization...\n   Resolved: acme/app\n"
            "\nFound 1 local agent(s) not in vantrel:\n\n"
            "   1. new (3 bytes, hash: 98ea6e4f)\n"
            "\n[Dry run] No changes made.\n");
  EXPECT_TRUE(sent("POST", kImportPath).empty());
  const auto discovery = sent("GET", "/api/v1/resources");
  // Exactly one request: a dry run asks what the project has but never makes the conflict check.
  // The assertion also guards the index below.
  ASSERT_EQ(discovery.size(), 1u);
  EXPECT_EQ(discovery[0].query, "organization_id=o1&project_slug=app&resource_type=agent");
}

// The rig's terminal is not interactive unless a test says so. Then nothing is asked: all agents
// are selected, and a conflicting one is imported under its own name.
TEST_F(ResourcesImport, WithoutATerminalEveryAgentIsImportedConflictsIncluded) {
  agent_file("reviewer.md", "R");
  agent_file("caf\xc3\xa9.md", "\xc3\xa9");
  platform_agents(Json::array({platform_agent("reviewer")}));
  const std::string out = run("--no-color resources import");
  EXPECT_NE(out.find("Importing reviewer ... ✓\n"), std::string::npos);
  EXPECT_NE(out.find("Importing café ... ✓\n"), std::string::npos);
  // Sizes count bytes, not characters.
  EXPECT_NE(out.find("(2 bytes, hash: "), std::string::npos);  // "é" is two bytes
  EXPECT_TRUE(out.ends_with("\n✓ Imported 2 agent(s) to project\n"));
  const auto imports = sent("POST", kImportPath);
  ASSERT_EQ(imports.size(), 2u);
  for (const auto& request : imports) {
    EXPECT_EQ(request.json()["import_level"], "project");
    EXPECT_EQ(request.json()["project_external_id"], "p1");
  }
  // Sorted because the order in which the agents are sent is not part of this test.
  std::vector<std::string> names = imported_names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"caf\xc3\xa9", "reviewer"}));
  EXPECT_TRUE(terminal.questions.empty());
}

TEST_F(ResourcesImport, EveryImportFailingEndsWithAnErrorAfterTheSummary) {
  agent_file("a.md", "A");
  agent_file("b.md", "B");
  // Both imports get this one reply. The escape byte in its message tests that service text is
  // stripped before it reaches the error output.
  fake.on("POST", kImportPath).reply_error(422, "name \x1b[31mtaken");
  const AppError error = failure_of("--no-color resources import");
  // The run fails only after both agents were tried and the summary printed. With nothing
  // imported, the summary has no "Imported" line at all.
  EXPECT_EQ(error.kind(), AppError::Kind::Other);
  EXPECT_NE(terminal.written.find(" ... ✗\n"), std::string::npos);
  EXPECT_TRUE(terminal.written.ends_with("\n~ Skipped 2 agent(s)\n"));
  EXPECT_EQ(terminal.written.find("Imported"), std::string::npos);
  EXPECT_NE(terminal.errors.find("   Error: "), std::string::npos);
  EXPECT_EQ(terminal.errors.find('\x1b'), std::string::npos);
}

TEST_F(ResourcesImport, OneImportedAndOneFailedStillSucceeds) {
  agent_file("good.md", "G");
  agent_file("bad.md", "B");
  // The first import succeeds and the second fails, whichever file goes first, so the test checks
  // counts and not names. An empty object is enough of a body for success.
  fake.on("POST", kImportPath).reply(201, "{}").reply_error(500, "boom");
  const std::string out = run("--no-color resources import");
  EXPECT_TRUE(out.ends_with("\n✓ Imported 1 agent(s) to project\n~ Skipped 1 agent(s)\n")) << out;
}

TEST_F(ResourcesImport, OnATerminalTheSelectionAndTheConflictChoiceDecide) {
  agent_file("reviewer.md", "R");
  platform_agents(Json::array({platform_agent("reviewer")}));
  terminal.stdin_terminal = true;
  struct Case {
    std::size_t choice;
    std::vector<std::string> imported;
    std::string printed;
  };
  // The choice is the position in the conflict menu: 0 renames to reviewer-custom, 1 skips, 2
  // imports under the same name as an override. Skipping sends nothing and is still a successful
  // run.
  const std::vector<Case> cases = {
      {0, {"reviewer-custom"}, "   Importing as reviewer-custom ... ✓\n\n"},
      {1, {}, "   → Skipped reviewer\n\n"},
      {2, {"reviewer"}, "   Importing reviewer (override) ... ✓\n\n"},
  };
  for (const Case& c : cases) {
    // Without this, the imports of earlier rounds would be counted in the later ones.
    fake.clear_requests();
    // Picks the single agent in the selection prompt, so that the run gets as far as the conflict
    // menu.
    terminal.multi_choices = {std::vector<std::size_t>{0}};
    terminal.choices = {c.choice};
    const std::string out = run("--no-color resources import");
    EXPECT_NE(
        out.find("~ Conflict detected: reviewer\n   A platform agent with this name already exists.\n\n" + c.printed),
        std::string::npos)
        << out;
    EXPECT_EQ(imported_names(), c.imported);
  }
  // Pins the order of the menu, on which the meaning of the choices 0 to 2 above depends.
  EXPECT_EQ(terminal.choice_items.back(),
            (std::vector<std::string>{"Import as 'reviewer-custom' (rename)", "Skip this agent",
                                      "Import anyway (create project override)"}));
}

TEST_F(ResourcesImport, OnATerminalOnlyTheSelectedAgentsAreImported) {
  agent_file("a.md", "A");
  agent_file("b.md", "B");
  terminal.stdin_terminal = true;
  // An empty selection is an answer and ends the run normally, unlike a prompt that gets no
  // answer, which cancels it.
  terminal.multi_choices = {std::vector<std::size_t>{}};
  EXPECT_TRUE(run("--no-color resources import").ends_with("\nNo agents selected.\n"));
  EXPECT_EQ(terminal.questions.back(), "Select agents to import (Space to select, Enter to confirm)");

  terminal.multi_choices = {std::vector<std::size_t>{1}};
  run("--no-color resources import");
  ASSERT_EQ(imported_names().size(), 1u);
  // Compared with the item shown at position 1 and not with a fixed name, so the test does not
  // depend on the order of the list. There is no conflict here, so the last menu is the selection.
  EXPECT_EQ(imported_names()[0], terminal.choice_items.back()[1]);
}

// With no answer lined up, the terminal cannot satisfy a prompt. `--auto-import` does not settle
// conflicts on an interactive terminal, so that question can still cancel the run.
TEST_F(ResourcesImport, APromptThatCannotBeAnsweredCancelsTheRun) {
  agent_file("reviewer.md", "R");
  terminal.stdin_terminal = true;
  EXPECT_EQ(failure_of("resources import").kind(), AppError::Kind::Cancelled);  // selection
  platform_agents(Json::array({platform_agent("reviewer")}));
  // With the selection answered, the cancellation can come only from the conflict question.
  terminal.multi_choices = {std::vector<std::size_t>{0}};
  EXPECT_EQ(failure_of("resources import --auto-import").kind(), AppError::Kind::Cancelled);  // conflict
  EXPECT_TRUE(sent("POST", kImportPath).empty());
}

TEST_F(ResourcesImport, WithoutTheFolderItSaysHowToStart) {
  EXPECT_TRUE(run("--no-color resources import")
                  .ends_with("\n~ No .claude/agents/ directory found\n"
                             "   Create agent files in .claude/agents/*.md to import them\n"));
  // A missing folder is not an error, and it is noticed before the service is asked for its
  // agents.
  EXPECT_TRUE(sent("GET", "/api/v1/resources").empty());
}

TEST_F(ResourcesImport, LinkedAgentFoldersAreRefusedAndNothingOutsideIsRead) {
  vantrel::testing::TempDir outside{"vantrel-outside"};
  vantrel::testing::write_file(outside.path() / "agents" / "secret.md", "private");
  // The link is tried at both levels: the agents folder itself, and its parent. The second target
  // contains an agents folder, so .claude/agents would resolve to a real directory if links were
  // followed.
  for (const auto& [link, target] : std::vector<std::pair<fs::path, fs::path>>{
           {".claude/agents", outside.path() / "agents"}, {".claude", outside.path()}}) {
    // remove_all deletes a link and not what it points to, so the outside folder survives for the
    // second round.
    fs::remove_all(repo.path() / ".claude");
    // Makes .claude for the first link. For the second the parent is the repository itself, which
    // exists, so nothing happens.
    fs::create_directories((repo.path() / link).parent_path());
    fs::create_directory_symlink(target, repo.path() / link);
    const AppError error = failure_of("resources import --auto-import");
    EXPECT_NE(error.message().find("symbolic link"), std::string::npos) << error.message();
    EXPECT_TRUE(sent("POST", kImportPath).empty());
    // The refusal comes before discovery, not merely before the import.
    EXPECT_TRUE(sent("GET", "/api/v1/resources").empty());
  }
}

TEST_F(ResourcesImport, AFifoOrInvalidTextAmongTheAgentsFailsWithoutHanging) {
  agent_file("good.md", "G");
  // Opening a FIFO for reading normally blocks until a writer appears, so a plain read of each .md
  // entry would hang here.
  ASSERT_EQ(::mkfifo((repo.path() / ".claude/agents/pipe.md").c_str(), 0600), 0);
  EXPECT_EQ(failure_of("resources import --auto-import").kind(), AppError::Kind::Io);
  // Removed so that the next failure can come only from the file with invalid text.
  fs::remove(repo.path() / ".claude/agents/pipe.md");
  agent_file("bad.md", "\xff\xfe");
  EXPECT_EQ(failure_of("resources import --auto-import").kind(), AppError::Kind::Io);
  // One unreadable file stops the whole run: good.md is not imported either.
  EXPECT_TRUE(sent("POST", kImportPath).empty());
}

TEST_F(ResourcesImport, WithoutATokenNothingRuns) {
  home.unset_env("VANTREL_TOKEN");
  EXPECT_EQ(failure_of("resources import").kind(), AppError::Kind::NotAuthenticated);
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_EQ(terminal.written, "");
}

// ---- the choice of organisation and project -------------------------------------------------

types::api::OrganizationSummary org(std::string slug) {
  return {"id-" + slug, "Org " + slug, slug};
}
// Project ids start with "pid-" and organisation ids with "id-", so a mix-up of the two in the
// target shows in the comparison.
types::api::ProjectWithOrg candidate(std::string slug, std::string org_slug) {
  return {"pid-" + slug, "Project " + slug, slug, org(org_slug)};
}

// Calls choose_target directly with ready-made resolutions. A configured organisation is
// considered first, then a match, then the candidates, then the suggestions; if none of these
// helps, the error points to the web address.
TEST(ImportTarget, TheFirstRuleThatAppliesDecides) {
  const types::api::ProjectSummary app{"pid-app", "App", "app"};
  struct Case {
    std::optional<std::string> configured;
    ProjectResolution resolution;
    std::optional<ImportTarget> target;  // none: an error with `text`
    std::string text;                    // printed, or the error message
  };
  ProjectResolution matched{.matched = true, .organization = org("acme"), .project = app};
  // Still a match, but in organisation "other", so a configured "acme" has to be looked up among
  // the candidates. There web comes before y, which gives pid-web; for "gamma" no candidate fits
  // and the result is an error.
  ProjectResolution elsewhere = matched;
  elsewhere.organization = org("other");
  elsewhere.projects = std::vector{candidate("x", "beta"), candidate("web", "acme"), candidate("y", "acme")};
  // Without a configured organisation the first candidate is taken without a question, here
  // beta/one.
  ProjectResolution ambiguous{
      .matched = false, .ambiguous = true, .projects = std::vector{candidate("one", "beta"), candidate("two", "acme")}};
  ProjectResolution suggested{.matched = false, .suggestions = std::vector{org("acme")}};
  const std::vector<Case> cases = {
      {"acme", matched, ImportTarget{"id-acme", "app", "pid-app"}, "   Using configured org: acme\n"},
      {"acme", elsewhere, ImportTarget{"id-acme", "web", "pid-web"}, "   Using configured org: acme\n"},
      {"gamma", elsewhere, std::nullopt,
       "Repository 'acme/app' is not registered in organization 'gamma'. Run `vantrel code` in this repo to register "
       "it (you'll be prompted), then retry."},
      {std::nullopt, matched, ImportTarget{"id-acme", "app", "pid-app"}, "   Resolved: acme/app\n"},
      {std::nullopt, ProjectResolution{.matched = true, .project = app}, std::nullopt,
       "Resolution matched but no organization returned"},
      {std::nullopt, ProjectResolution{.matched = true, .organization = org("acme")}, std::nullopt,
       "Resolution matched but no project returned"},
      {std::nullopt, ambiguous, ImportTarget{"id-beta", "one", "pid-one"}, "   Using: beta/one\n"},
      {std::nullopt, suggested, std::nullopt,
       "Repository 'acme/app' is not registered. Run `vantrel code` in this repo to register it (you'll be "
       "prompted), then retry."},
      {std::nullopt,
       ProjectResolution{.matched = false, .ambiguous = true, .projects = std::vector<types::api::ProjectWithOrg>{}},
       std::nullopt, "No organization found. Create or join one at http://web.test"},
  };
  for (const Case& c : cases) {
    // A fresh terminal for each case, so that the text compared below comes from this case alone.
    output::RecordingTerminal terminal;
    const services::DetectedProject detected{"acme", "app", c.configured, std::nullopt};
    try {
      const ImportTarget target = choose_target(terminal, detected, c.resolution, "acme/app", "http://web.test");
      // An assertion and not an expectation, because the next line reads the optional, which must
      // hold a value.
      ASSERT_TRUE(c.target) << c.text;
      EXPECT_EQ(target, *c.target) << c.text;
      EXPECT_EQ(terminal.written, c.text);
    } catch (const AppError& error) {
      // An error is right only for a case without a target; its text is then the message, not
      // printed output.
      EXPECT_FALSE(c.target) << error.message();
      EXPECT_EQ(error.message(), c.text);
    }
  }
}

}  // namespace
}  // namespace vantrel::commands::resources::import
