// Local resource files the service does not know yet.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "services/sync/resource_discovery.hpp"
#include "sync_rig.hpp"
#include "text/sha256.hpp"

namespace vantrel::services::resource_discovery {
namespace {

namespace fs = std::filesystem;

using testing::envelope;
using testing::listed_resource;
using types::resources::ResourceType;
using Kind = AppError::Kind;

// The agents directory holds entries that differ from a valid one in one respect each: extension
// case, missing stem, wrong skill file name, or a link. Only a.md and reviewer/SKILL.md qualify,
// so each test starts from the names "a" and "reviewer". A test scripts the service's answer
// first, then calls names or failure.
class Discovery : public ::testing::Test {
 protected:
  Discovery() {
    rig.write(".claude/agents/a.md", "agent a\n");
    rig.write(".claude/agents/b.MD", "upper case extension\n");
    rig.write(".claude/agents/notes.txt", "not markdown\n");
    rig.write(".claude/agents/.md", "no stem\n");
    rig.write(".claude/agents/reviewer/SKILL.md", "a skill\n");
    rig.write(".claude/agents/empty-dir/readme.md", "no SKILL.md here\n");
    rig.write(".claude/agents/lower/skill.md", "lower-case skill.md\n");
    vantrel::testing::write_file(rig.outside / "secret.md", "outside the repository\n");
    // The target is a readable markdown file, so following the link would list a resource named
    // "c".
    fs::create_symlink(rig.outside / "secret.md", rig.repo / ".claude/agents/c.md");
    fs::create_directories(rig.outside / "linked-skill");
    vantrel::testing::write_file(rig.outside / "linked-skill/SKILL.md", "outside skill\n");
    fs::create_directory_symlink(rig.outside / "linked-skill", rig.repo / ".claude/agents/linked");
  }

  void service_knows(nlohmann::json resources) {
    rig.fake.on("GET", "/api/v1/resources").reply_json(200, envelope(std::move(resources)));
  }

  // Runs discovery against the scripted service and reduces the result to names.
  std::vector<std::string> names() {
    std::vector<std::string> found;
    for (const DiscoveredResource& resource :
         discover_local_resources("o1", "my app", ".claude/agents", *rig.client, ResourceType::Agent)) {
      found.push_back(resource.name);
    }
    // Directory iteration has no specified order, so the names are sorted before a test compares
    // them.
    std::sort(found.begin(), found.end());
    return found;
  }

  // Runs names and hands back the AppError it throws. If nothing is thrown, the test is already
  // marked failed and the returned error only gives the caller something to inspect.
  AppError failure() {
    try {
      names();
    } catch (const AppError& error) {
      return error;
    }
    ADD_FAILURE() << "discovery succeeded";
    return AppError::other("none");
  }

  testing::SyncRig rig;
};

TEST_F(Discovery, FindsMarkdownFilesAndSkillFoldersButNoLinks) {
  service_knows(nlohmann::json::array());
  const auto found = discover_local_resources("o1", "my app", ".claude/agents", *rig.client, ResourceType::Agent);
  std::vector<std::string> found_names;
  for (const auto& resource : found) {
    found_names.push_back(resource.name);
    if (resource.name == "reviewer") {
      EXPECT_EQ(resource.path, fs::path(".claude/agents/reviewer/SKILL.md"));
      EXPECT_EQ(resource.content, "a skill\n");
      // The hash covers the file's whole text, including the final line feed.
      EXPECT_EQ(resource.content_hash, text::sha256_hex("a skill\n"));
    }
  }
  std::sort(found_names.begin(), found_names.end());
  EXPECT_EQ(found_names, (std::vector<std::string>{"a", "reviewer"}));

  const auto request = rig.fake.requests("GET", "/api/v1/resources").at(0);
  // The space in the project slug is form-encoded as a plus sign.
  EXPECT_EQ(request.query, "organization_id=o1&project_slug=my+app&resource_type=agent");
}

TEST_F(Discovery, TheServiceSlugsAreLeftOutExactly) {
  struct Case {
    nlohmann::json known;
    std::vector<std::string> left;
  };
  // The comparison uses the slug and respects case. Slug "a" removes a.md although its display
  // name is "Agent A", while slug "Reviewer" leaves the folder "reviewer" in the list even though
  // the display name matches it.
  for (const Case& c : {
           Case{nlohmann::json::array({listed_resource("agent", "a", "Agent A")}), {"reviewer"}},
           Case{nlohmann::json::array({listed_resource("agent", "Reviewer", "reviewer")}), {"a", "reviewer"}},
           Case{nlohmann::json::array(
                    {listed_resource("agent", "reviewer", "Code Reviewer"), listed_resource("agent", "a", "a")}),
                {}},
       }) {
    SCOPED_TRACE(c.known.dump());
    service_knows(c.known);
    EXPECT_EQ(names(), c.left);
  }
}

TEST_F(Discovery, AMissingOrLinkedDirectoryFindsNothingButStillAsks) {
  service_knows(nlohmann::json::array());
  // remove_all deletes the links themselves and does not follow them, so the files outside survive
  // for the next step.
  fs::remove_all(rig.repo / ".claude/agents");
  EXPECT_TRUE(names().empty());
  // The outside directory holds secret.md, which would turn up as "secret" if the directory link
  // were followed.
  fs::create_directory_symlink(rig.outside, rig.repo / ".claude/agents");
  EXPECT_TRUE(names().empty());
  EXPECT_EQ(rig.fake.count("GET", "/api/v1/resources"), 2u);

  // The directory is still a link here, so an expired login has to surface even when there is
  // nothing local to compare.
  rig.fake.on("GET", "/api/v1/resources").reply_error(401, "expired");
  EXPECT_EQ(failure().kind(), Kind::AuthExpired);
}

TEST_F(Discovery, UnreadableCandidatesFailTheWholeDiscovery) {
  service_knows(nlohmann::json::array());
  // Opening a FIFO for reading normally waits for a writer, so a plain read of this entry would
  // hang the test.
  ASSERT_EQ(::mkfifo((rig.repo / ".claude/agents/fifo.md").c_str(), 0600), 0);
  EXPECT_EQ(failure().kind(), Kind::Io);  // refused without blocking
  fs::remove(rig.repo / ".claude/agents/fifo.md");

  // Byte c3 opens a two-byte UTF-8 sequence, but 28 is no continuation byte. Each bad entry is
  // removed before the next is added, so that every failure has its own cause.
  rig.write(".claude/agents/bad.md", std::string("\xc3\x28 invalid"));
  EXPECT_EQ(failure().kind(), Kind::Io);
  fs::remove(rig.repo / ".claude/agents/bad.md");

  rig.write(std::string(".claude/agents/na\xffme.md"), "x");
  const AppError error = failure();
  EXPECT_EQ(error.kind(), Kind::Other);
  EXPECT_EQ(error.message().rfind("Invalid filename: ", 0), 0u) << error.message();
  // All three failures come before any request: the local scan runs first and the service is asked
  // only once it has succeeded.
  EXPECT_EQ(rig.fake.count("GET", "/api/v1/resources"), 0u);
}

TEST_F(Discovery, ImportSendsNameAndContent) {
  rig.fake.on("POST", "/api/v1/o1/resources/import").reply(200, "{}");
  import_discovered_resource(*rig.client, {"a", ".claude/agents/a.md", "agent a\n", "h"}, "o1", "p1");
  const auto request = rig.fake.requests("POST", "/api/v1/o1/resources/import").at(0);
  // Comparing the whole body also proves that the local path and the hash "h" are not sent. The
  // organization appears only in the URL.
  EXPECT_EQ(request.json(),
            (nlohmann::json{
                {"content", "agent a\n"}, {"import_level", "project"}, {"name", "a"}, {"project_external_id", "p1"}}));
}

}  // namespace
}  // namespace vantrel::services::resource_discovery
