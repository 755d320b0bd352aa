// The resource pass against the fake service in a temporary repository.

#include "services/sync/resource_sync.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "services/sync/frontmatter.hpp"
#include "sync_rig.hpp"
#include "text/sha256.hpp"

namespace vantrel::services::resource_sync {
namespace {

namespace fs = std::filesystem;

using testing::effective_resource;
using testing::envelope;
using types::resources::ResourceType;
using Kind = AppError::Kind;

// A test scripts the service with serve, prepares local files through the rig, and then calls run,
// or failure when the pass should throw. Files under .claude and .vantrel last for the whole test,
// so a second run sees the hashes and backups of the first.
class ResourceSync : public ::testing::Test {
 protected:
  // An initializer list, not a json value: "{x}" of one json would be x itself, no list.
  void serve(std::initializer_list<nlohmann::json> resources) {
    nlohmann::json list = nlohmann::json::array();
    for (const nlohmann::json& resource : resources) list.push_back(resource);
    rig.fake.on("GET", "/api/v1/resources/effective").reply_json(200, envelope(std::move(list)));
  }

  // Runs one pass for organization o1 and project p1, and counts how often the pass calls its
  // announcement callback.
  ResourceSyncOutcome run() {
    return sync_resources(rig.paths, "o1", std::optional<std::string>("p1"), [this] { ++announced; });
  }

  // Runs a pass that should throw and returns its AppError. A pass that succeeds marks the test as
  // failed.
  AppError failure() {
    try {
      run();
    } catch (const AppError& error) {
      return error;
    }
    ADD_FAILURE() << "the pass succeeded";
    return AppError::other("none");
  }

  // Returns the recorded hashes by sync key. Empty text becomes an empty object because the JSON
  // parser throws on it, so tests can ask for a key even when nothing was recorded.
  nlohmann::json hashes() {
    const std::string text = rig.read(".vantrel/cache/hashes.json");
    return text.empty() ? nlohmann::json::object() : nlohmann::json::parse(text);
  }

  testing::SyncRig rig;
  int announced = 0;
};

// Each line ends in a line feed, so count is also the number of line feeds.
std::string lines(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "line " + std::to_string(i) + "\n";
  return text;
}

TEST_F(ResourceSync, WritesEachTypeWithItsFrontmatterHashesAndSyncCache) {
  serve({effective_resource("agent", "code-reviewer", "Review the code.\n", "abc1234def"),
         effective_resource("skill", "testing", "---\nname: testing\n---\nRun the tests.\n"),
         effective_resource("rule", "style", "Use tabs.")});

  const ResourceSyncOutcome outcome = run();

  EXPECT_FALSE(outcome.skipped);
  EXPECT_EQ(announced, 1);
  const std::string agent = rig.read(".claude/agents/code-reviewer.md");
  // The recorded hash is taken from the service's content before the vantrel block is added.
  // Hashing the written file instead could not work, as the file contains the hash itself.
  const std::string agent_hash = text::sha256_hex("Review the code.\n");
  EXPECT_EQ(agent,
            "---\nvantrel:\n  version_hash: abc1234def\n  content_hash: " + agent_hash + "\n---\n\nReview the code.\n");
  // This skill arrives with frontmatter of its own, so the block joins it after the name key and
  // no second fence pair is added.
  EXPECT_EQ(rig.read(".claude/skills/testing/SKILL.md").rfind("---\nname: testing\nvantrel:\n  version_hash: v1\n", 0),
            0u);
  EXPECT_NE(rig.read(".claude/rules/style.md").find("\n---\n\nUse tabs."), std::string::npos);

  // The skill's hash includes the frontmatter the service sent, because that is part of its
  // content.
  EXPECT_EQ(hashes(), (nlohmann::json{{"agent:code-reviewer", agent_hash},
                                      {"skill:testing", text::sha256_hex("---\nname: testing\n---\nRun the tests.\n")},
                                      {"rule:style", text::sha256_hex("Use tabs.")}}));
  const nlohmann::json cache = nlohmann::json::parse(rig.read(".vantrel/cache/last-sync.json"));
  EXPECT_EQ(cache["last_sync"], "2025-03-01T14:07:55Z");
  ASSERT_EQ(cache["agents"].size(), 3u);
  // Entries in the sync cache carry the type as well as the slug, in the same form as the hash
  // keys, and follow the order of the answer.
  EXPECT_EQ(cache["agents"][1], (nlohmann::json{{"name", "skill:testing"}, {"synced_at", "2025-03-01T14:07:55Z"}}));

  ASSERT_EQ(outcome.synced.size(), 3u);
  EXPECT_EQ(outcome.synced[0], (SyncedResource{.slug = "code-reviewer",
                                               .version_hash = "abc1234def",
                                               .backed_up = false,
                                               .resource_type = ResourceType::Agent}));
  ASSERT_EQ(outcome.snapshot.size(), 3u);
  EXPECT_EQ(outcome.snapshot[0].name, "Name of code-reviewer");
  ASSERT_EQ(outcome.snapshot[0].chain.size(), 1u);
  EXPECT_EQ(outcome.snapshot[0].chain[0].resource_id, "id-code-reviewer");
  EXPECT_EQ(outcome.snapshot[0].chain[0].version_hash, "abc1234def");

  const auto requests = rig.fake.requests("GET", "/api/v1/resources/effective");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].query, "organization_id=o1&project_id=p1&resource_types=agent,skill,command,rule");
  // The pass sends one plain resources request besides the effective one, so a second probe would
  // show up here.
  EXPECT_EQ(rig.fake.count("GET", "/api/v1/resources"), 1u);  // the probe
}

TEST_F(ResourceSync, LocalEditsSurviveUntilTheServiceChanges) {
  serve({effective_resource("agent", "code-reviewer", "Review the code.\n")});
  run();
  // The note goes below the block, so the content hash in the frontmatter still names the
  // service's text while the body no longer matches it.
  const std::string edited = rig.read(".claude/agents/code-reviewer.md") + "My own note.\n";
  rig.write(".claude/agents/code-reviewer.md", edited);

  // The service's content has not changed, so the pass leaves the edited file alone: no rewrite
  // and no backup.
  EXPECT_FALSE(run().synced[0].backed_up);
  EXPECT_EQ(rig.read(".claude/agents/code-reviewer.md"), edited);
  EXPECT_FALSE(fs::exists(rig.repo / ".claude/.backups"));

  // New service content wins over the local edit, but the edited text has to be in the backup
  // first.
  serve({effective_resource("agent", "code-reviewer", "Review the code carefully.\n", "v2")});
  EXPECT_TRUE(run().synced[0].backed_up);
  EXPECT_NE(rig.read(".claude/agents/code-reviewer.md").find("carefully"), std::string::npos);
  // The backup name is the sync time 14:07:55 with hyphens for the colons, in a folder named after
  // the slug.
  EXPECT_EQ(rig.read(".claude/.backups/code-reviewer/2025-03-01T14-07-55.md"), edited);
}

// A file without a vantrel block holds no record of service content, so it is treated as the
// user's own work and copied before it is replaced.
TEST_F(ResourceSync, AHandWrittenFileIsBackedUpThenReplaced) {
  rig.write(".claude/agents/code-reviewer.md", "my hand-written agent\n");
  serve({effective_resource("agent", "code-reviewer", "Review the code.\n")});

  const ResourceSyncOutcome outcome = run();

  EXPECT_TRUE(outcome.synced[0].backed_up);
  EXPECT_EQ(rig.read(".claude/.backups/code-reviewer/2025-03-01T14-07-55.md"), "my hand-written agent\n");
  EXPECT_EQ(rig.read(".claude/agents/code-reviewer.md").rfind("---\nvantrel:\n", 0), 0u);
}

TEST_F(ResourceSync, AShortOneLineAnswerDoesNotReplaceASubstantialFile) {
  struct Case {
    std::string local;
    std::string answer;
    bool applied;
  };
  const std::string long_line(250, 'x');
  // The guard needs both a substantial file and a short one-line answer. Twenty local lines are
  // enough and 19 are not. Blanks around the answer do not count, so "  ok  " is still one short
  // line, whereas 250 characters or a second line let the answer through. The last case has 24
  // line feeds plus an unfinished line and is still protected.
  for (const Case& c : {Case{lines(25), "ok", false}, Case{lines(20), "  ok  \n", false}, Case{lines(19), "ok", true},
                        Case{lines(25), long_line, true}, Case{lines(25), "one\ntwo", true},
                        Case{lines(24) + "no final feed", "ok", false}}) {
    SCOPED_TRACE(c.answer);
    rig.write(".claude/agents/a.md", c.local);
    // The rounds share one repository. Backups and hashes left by an applied round would falsify
    // the existence checks of the next.
    fs::remove_all(rig.repo / ".claude/.backups");
    fs::remove_all(rig.repo / ".vantrel");
    serve({effective_resource("agent", "a", c.answer)});

    const ResourceSyncOutcome outcome = run();

    EXPECT_EQ(rig.read(".claude/agents/a.md") == c.local, !c.applied);
    // A guarded resource still appears in the outcome, marked as not backed up. Its hash is not
    // recorded, because its content was not written.
    EXPECT_EQ(outcome.synced[0].backed_up, c.applied);
    EXPECT_EQ(fs::exists(rig.repo / ".claude/.backups"), c.applied);
    EXPECT_EQ(hashes().contains("agent:a"), c.applied);
    EXPECT_EQ(rig.logged("SYNC Skipping sync for 'a': API content is a single short line but local file is "
                         "substantial (possible corrupted server content)"),
              !c.applied);
    // The warning is the same text in each round, so an old line would make a later check pass or
    // fail wrongly.
    rig.log->clear();
  }
}

// A slug becomes part of a path, so those with a separator, a leading dot or no characters are
// dropped one by one. The pass goes on, and the single usable slug at the end of the list is still
// written.
TEST_F(ResourceSync, UnsafeSlugsAreSkippedAndNothingLeavesClaude) {
  serve({effective_resource("agent", "../x", "escape"), effective_resource("agent", "a/b", "nested"),
         effective_resource("skill", "..", "up"), effective_resource("rule", ".hidden", "dot"),
         effective_resource("command", "", "empty"), effective_resource("agent", "fine", "ok\n")});

  const ResourceSyncOutcome outcome = run();

  ASSERT_EQ(outcome.synced.size(), 1u);
  EXPECT_EQ(outcome.synced[0].slug, "fine");
  // A dropped resource is absent from the snapshot and the sync cache too, so nothing later counts
  // it as synchronised.
  ASSERT_EQ(outcome.snapshot.size(), 1u);
  EXPECT_EQ(testing::SyncRig::tree(rig.repo / ".claude"), (std::vector<std::string>{"agents", "agents/fine.md"}));
  EXPECT_TRUE(testing::SyncRig::tree(rig.outside).empty());
  EXPECT_FALSE(fs::exists(rig.repo / ".claude/x.md"));
  EXPECT_TRUE(rig.logged(R"(SYNC skipping agent with an unsafe slug "../x": it cannot name a file)"));
  EXPECT_EQ(nlohmann::json::parse(rig.read(".vantrel/cache/last-sync.json"))["agents"].size(), 1u);
}

TEST_F(ResourceSync, AnUnreachableServiceSkipsThePassAndTouchesNothing) {
  rig.write(".claude/agents/a.md", "mine\n");
  rig.fake.stop();

  const ResourceSyncOutcome outcome = run();

  EXPECT_TRUE(outcome.skipped);
  EXPECT_TRUE(outcome.synced.empty());
  EXPECT_TRUE(outcome.snapshot.empty());
  // The tree covers the whole repository, so it also shows that no .vantrel directory was created
  // for a skipped pass.
  EXPECT_EQ(testing::SyncRig::tree(rig.repo),
            (std::vector<std::string>{".claude", ".claude/agents", ".claude/agents/a.md"}));
  EXPECT_EQ(rig.read(".claude/agents/a.md"), "mine\n");
  bool skip_logged = false;
  // Only the start of the line is compared, since the text after it depends on the network error.
  for (const std::string& line : *rig.log) skip_logged |= line.rfind("SYNC skipped (offline): Network error:", 0) == 0;
  EXPECT_TRUE(skip_logged);
}

// The limit of 300 ms ends the request long before the 30 s delay would, and the timeout counts as
// being offline. The route pattern covers each GET, so it does not matter which request the pass
// sends first.
TEST_F(ResourceSync, APeerThatNeverAnswersSkipsThePassAtTheTimeLimit) {
  rig.write(".claude/agents/a.md", "mine\n");
  ApiClientOptions options;
  options.base_url = rig.fake.url();
  options.request_timeout = std::chrono::milliseconds(300);
  // The rig's own client is replaced, so that the test depends on this short limit and not on a
  // default.
  rig.paths.api = ApiClient::create(std::move(options));
  rig.fake.on("GET", "/*").reply(200, "{}").delay(std::chrono::seconds(30));

  const ResourceSyncOutcome outcome = run();

  EXPECT_TRUE(outcome.skipped);
  EXPECT_EQ(rig.read(".claude/agents/a.md"), "mine\n");
  EXPECT_FALSE(fs::exists(rig.repo / ".vantrel"));
}

// A 404 is an answer from a service that can be reached, so it is thrown to the caller and not
// treated as offline. No sync time is written, as the pass did not finish.
TEST_F(ResourceSync, OtherServiceErrorsEndThePass) {
  rig.fake.on("GET", "/api/v1/resources/effective").reply_error(404, "Not found");
  const AppError error = failure();
  EXPECT_EQ(error.kind(), Kind::Api);
  EXPECT_EQ(error.status(), 404);
  EXPECT_FALSE(fs::exists(rig.repo / ".vantrel/cache/last-sync.json"));
}

TEST_F(ResourceSync, ZeroResourcesLeaveAnEmptySyncCache) {
  serve({});
  const ResourceSyncOutcome outcome = run();
  EXPECT_TRUE(outcome.synced.empty());
  // The list must be an empty array, not null or absent, so that a reader can loop over it without
  // a special case.
  EXPECT_EQ(nlohmann::json::parse(rig.read(".vantrel/cache/last-sync.json"))["agents"], nlohmann::json::array());
  EXPECT_FALSE(fs::exists(rig.repo / ".claude"));
}

// Following the link would let the pass overwrite the outside a.md, so it stops with an error that
// names the linked directory.
TEST_F(ResourceSync, ALinkedAgentsDirectoryIsNeitherReadNorWrittenThrough) {
  vantrel::testing::write_file(rig.outside / "a.md", "outside secret\n");
  fs::create_directories(rig.repo / ".claude");
  fs::create_directory_symlink(rig.outside, rig.repo / ".claude/agents");
  serve({effective_resource("agent", "a", "service\n")});

  const AppError error = failure();

  EXPECT_EQ(error.kind(), Kind::Io);
  EXPECT_NE(error.message().find(".claude/agents is a symbolic link"), std::string::npos) << error.message();
  EXPECT_EQ(vantrel::testing::read_file(rig.outside / "a.md"), "outside secret\n");
  EXPECT_EQ(testing::SyncRig::tree(rig.outside), (std::vector<std::string>{"a.md"}));
  // A backup here would have copied the outside text into the repository.
  EXPECT_FALSE(fs::exists(rig.repo / ".claude/.backups"));
}

TEST_F(ResourceSync, ALinkedOrSpecialTargetFileEndsThePassWithoutBeingRead) {
  vantrel::testing::write_file(rig.outside / "secret", "outside secret\n");
  fs::create_directories(rig.repo / ".claude/agents");
  fs::create_symlink(rig.outside / "secret", rig.repo / ".claude/agents/a.md");
  ASSERT_EQ(::mkfifo((rig.repo / ".claude/agents/b.md").c_str(), 0600), 0);
  // The bytes ff and fe cannot occur in UTF-8, so this regular file is refused for its content and
  // not for its type.
  rig.write(".claude/agents/c.md", std::string("bad \xff\xfe bytes\n"));

  // Each round serves a single slug. Served together, the first error would end the pass and leave
  // the other two targets untested.
  for (const std::string slug : {"a", "b", "c"}) {
    SCOPED_TRACE(slug);
    serve({effective_resource("agent", slug, "service\n")});
    const AppError error = failure();  // a FIFO must not block the read
    EXPECT_EQ(error.kind(), Kind::Io) << error.message();
  }
  // Each of the three targets already exists and would need a backup before being replaced, so the
  // pass has to fail before it copies anything.
  EXPECT_FALSE(fs::exists(rig.repo / ".claude/.backups"));
  EXPECT_EQ(vantrel::testing::read_file(rig.outside / "secret"), "outside secret\n");
}

TEST_F(ResourceSync, AHugeAnswerIsWrittenWhole) {
  // The shift gives 8,388,608 bytes, without a line feed.
  const std::string content(8 << 20, 'z');
  serve({effective_resource("agent", "big", content)});
  run();
  const std::string written = rig.read(".claude/agents/big.md");
  // The expected size is the content plus the fixed text of the block, the 64 hex digits of a
  // SHA-256 hash, and the closing fence with its blank line. Any truncation or extra byte changes
  // the sum.
  EXPECT_EQ(written.size(), content.size() + std::string("---\nvantrel:\n  version_hash: v1\n  content_hash: ").size() +
                                64 + std::string("\n---\n\n").size());
  EXPECT_EQ(parse_frontmatter(written), text::sha256_hex(content));
}

TEST(ResourceSyncRules, TargetsAndKeys) {
  // Agents, commands and rules become one file named after the slug. A skill gets a folder of that
  // name with a SKILL.md inside.
  EXPECT_EQ(target_path(".claude", ResourceType::Agent, "a"), fs::path(".claude/agents/a.md"));
  EXPECT_EQ(target_path(".claude", ResourceType::Skill, "s"), fs::path(".claude/skills/s/SKILL.md"));
  EXPECT_EQ(target_path(".claude", ResourceType::Command, "c"), fs::path(".claude/commands/c.md"));
  EXPECT_EQ(target_path(".claude", ResourceType::Rule, "r"), fs::path(".claude/rules/r.md"));
  // The type prefix keeps an agent and a skill with the same slug apart in the hash file.
  EXPECT_EQ(sync_key(ResourceType::Skill, "x"), "skill:x");
}

TEST(ResourceSyncRules, SnapshotChainsFollowTheInheritanceChain) {
  types::resources::EffectiveResource resource;
  resource.id = "r9";
  resource.name = "reviewer";
  resource.resource_type = ResourceType::Agent;
  resource.owner_type = types::resources::OwnerType::Project;
  resource.effective_version_hash = "h3";
  // The second link has no version hash in its third field, only "h0" in the fourth. The expected
  // text leaves version_hash out for it, so the fourth field must not be used as a substitute, and
  // an absent hash is omitted and not written as null.
  resource.inheritance_chain = {{types::resources::OwnerType::Platform, "r1", "h1", std::nullopt},
                                {types::resources::OwnerType::Organization, "r2", std::nullopt, "h0"}};
  const auto snapshot = with_inheritance_chains({resource});
  ASSERT_EQ(snapshot.size(), 1u);
  // Comparing the exact text fixes the key order and the set of keys. The resource's own id "r9"
  // and its project owner do not appear in it.
  EXPECT_EQ(
      json::write_compact(snapshot[0]),
      R"({"name":"reviewer","resource_type":"agent","effective_version_hash":"h3","chain":[)"
      R"({"tier":"platform","resource_id":"r1","version_hash":"h1"},{"tier":"organization","resource_id":"r2"}]})");
}

}  // namespace
}  // namespace vantrel::services::resource_sync
