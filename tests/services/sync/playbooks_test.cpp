// The playbook step of a launch and the conventions cache.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "services/client/playbook_endpoints.hpp"
#include "services/sync/playbook_cache.hpp"
#include "services/sync/playbook_sync.hpp"
#include "sync_rig.hpp"

namespace vantrel::services {
namespace {

namespace fs = std::filesystem;

using testing::envelope;
using types::api::PlaybookConvention;

nlohmann::json convention_json(std::string_view id, std::string_view category, std::string_view key,
                               std::string_view value) {
  return {{"id", id}, {"category", category}, {"key", key}, {"value", value}};
}

// Derives the id and name from the owner type, so owner "platform" gives "pb-platform". Pass a
// single convention inside json::array, since braces around one json value may yield that value
// itself; braces around two objects do form an array.
nlohmann::json playbook_json(std::string_view owner, nlohmann::json conventions) {
  return {{"id", "pb-" + std::string(owner)}, {"name", owner}, {"owner_type", owner}, {"conventions", conventions}};
}

StackDetection stacks(std::vector<std::string> slugs) {
  return StackDetection{.stacks = std::move(slugs), .indicators = {}};
}

class PlaybookStep : public ::testing::Test {
 protected:
  // Stack detection is handed in as a callable, so the tests fix its result here and can make it
  // throw elsewhere.
  playbook_sync::PlaybookSyncOutcome run() {
    return playbook_sync::sync_playbooks(rig.paths, "o1", [] { return stacks({"rails-api", "rust-axum"}); });
  }
  testing::SyncRig rig;
};

// Conventions c2 and c1 share the category "naming" and the key "files", so only one may remain,
// and the organization's "kebab" beats the platform's "snake". With c3 that leaves two of the
// three conventions sent.
TEST_F(PlaybookStep, MergesCountsAndWritesTheDocument) {
  rig.fake.on("GET", "/api/v1/o1/playbooks/for_stacks")
      .reply_json(200, envelope(nlohmann::json::array(
                           {playbook_json("organization",
                                          nlohmann::json::array({convention_json("c2", "naming", "files", "kebab")})),
                            playbook_json("platform", {convention_json("c1", "naming", "files", "snake"),
                                                       convention_json("c3", "testing", "unit", "always")})})));

  const playbook_sync::PlaybookSyncOutcome outcome = run();

  EXPECT_EQ(outcome.stacks, (std::vector<std::string>{"rails-api", "rust-axum"}));
  // The playbook count is what the service returned, while the convention count is taken after
  // merging: 2 playbooks, but 2 conventions and not 3.
  EXPECT_EQ(outcome.status_item, "2 playbooks (2 conventions)");
  EXPECT_EQ(outcome.warning, std::nullopt);
  ASSERT_EQ(outcome.conventions.size(), 2u);
  EXPECT_EQ(outcome.conventions[0].id, "c2");
  EXPECT_NE(rig.read(".claude/playbooks.md").find("**Standard:** kebab"), std::string::npos);
  // The key is stacks[] with its brackets percent-encoded, repeated once per stack in the order of
  // detection.
  EXPECT_EQ(rig.fake.requests()[0].query, "stacks%5B%5D=rails-api&stacks%5B%5D=rust-axum");
  EXPECT_TRUE(rig.logged("SYNC playbooks synced successfully"));
}

// Only the word "playbook" follows the count. The text "1 conventions" is the expected wording, so
// a change to the plural has to change this test too.
TEST_F(PlaybookStep, OnePlaybookKeepsThePluralOfConventions) {
  rig.fake.on("GET", "/api/v1/o1/playbooks/for_stacks")
      .reply_json(200, envelope(nlohmann::json::array({playbook_json(
                           "platform", nlohmann::json::array({convention_json("c1", "a", "b", "c")}))})));
  EXPECT_EQ(run().status_item, "1 playbook (1 conventions)");
}

// An exception from the detector does not reach the caller. The step goes on with an empty stack
// list, and the request then carries no query at all.
TEST_F(PlaybookStep, FailedDetectionAsksWithNoStacks) {
  rig.fake.on("GET", "/api/v1/o1/playbooks/for_stacks").reply_json(200, envelope(nlohmann::json::array()));
  const auto outcome = playbook_sync::sync_playbooks(
      rig.paths, "o1", []() -> StackDetection { throw AppError::io("unreadable Gemfile"); });
  EXPECT_TRUE(outcome.stacks.empty());
  // Without conventions there is no status item, not one that says zero.
  EXPECT_EQ(outcome.status_item, std::nullopt);
  EXPECT_EQ(rig.fake.requests()[0].query, "");
  EXPECT_TRUE(rig.logged("SYNC No playbook conventions to sync"));
}

TEST_F(PlaybookStep, FetchFailuresBecomeWarnings) {
  rig.fake.on("GET", "/api/v1/o1/playbooks/for_stacks").reply_error(404, "none");
  playbook_sync::PlaybookSyncOutcome outcome = run();
  EXPECT_EQ(outcome.warning, "No playbooks found for detected stacks.");
  EXPECT_TRUE(outcome.conventions.empty());
  // A failed fetch must not even create the directory that would hold the document.
  EXPECT_FALSE(fs::exists(rig.repo / ".claude"));
  EXPECT_TRUE(rig.logged("ERROR [SYNC] playbook fetch failed (non-fatal): API error (404): none"));

  // With the server stopped, the client reports a network error, so the text matches the network
  // row of the table below and not the connection_failed row.
  rig.fake.stop();
  EXPECT_EQ(run().warning, "Could not fetch playbooks (network issue). Using cached if available.");
}

// Each error kind maps to a fixed text. Among the plain API errors only 404 has wording of its
// own; 403 falls into the general "Playbooks unavailable" form, which rate limiting shares. The
// service's own message, here "x", does not appear in the warning.
TEST(PlaybookWarnings, Table) {
  struct Case {
    AppError error;
    std::string warning;
  };
  for (const Case& c : {
           Case{AppError::api(404, "x"), "No playbooks found for detected stacks."},
           Case{AppError::api(403, "x"), "Playbooks unavailable: Error"},
           Case{AppError::connection_failed("x", "http://a"),
                "Could not reach vantrel API. Continuing without playbooks."},
           Case{AppError::server_unavailable(503, "x"),
                "vantrel API temporarily unavailable. Continuing without playbooks."},
           Case{AppError::auth_expired(), "Auth expired. Run 'vantrel auth login' to refresh."},
           Case{AppError::network("timed out"),
                "Could not fetch playbooks (network issue). Using cached if available."},
           Case{AppError::rate_limited(5), "Playbooks unavailable: Rate limited"},
       }) {
    EXPECT_EQ(playbook_sync::fetch_warning(c.error), c.warning) << c.error.message();
  }
}

TEST_F(PlaybookStep, ADocumentThatCannotBeWrittenSetsTheWarningAndGivesNoCache) {
  rig.fake.on("GET", "/api/v1/o1/playbooks/for_stacks")
      .reply_json(200, envelope(nlohmann::json::array({playbook_json(
                           "platform", nlohmann::json::array({convention_json("c1", "a", "b", "c")}))})));
  // A regular file named .claude makes it impossible to create the directory, so the fetch
  // succeeds and only the write fails.
  rig.write(".claude", "a file where the directory should be");

  const playbook_sync::PlaybookSyncOutcome outcome = run();

  EXPECT_EQ(outcome.warning, "Could not write playbooks.md (file system error)");
  EXPECT_TRUE(outcome.document_failed);
  // The document_failed flag alone is meant to prevent the cache here, and build has to stop
  // before it asks for overrides, which the request count below confirms.
  EXPECT_FALSE(
      playbook_cache::build(outcome.conventions, outcome.document_failed, "o1", "p1", *rig.client, rig.paths.hooks));
  EXPECT_EQ(rig.fake.count("GET", "/api/v1/o1/convention_overrides"), 0u);
}

// Its id and value match the first entry of overrides, so that one override applies to this
// convention.
std::vector<PlaybookConvention> one_convention() {
  PlaybookConvention c;
  c.id = "c1";
  c.category = "naming";
  c.key = "files";
  c.value = "kebab-case";
  return {c};
}

// Builds count overrides, of which only the first belongs to c1. The proposed value has capitals
// and a trailing space on purpose, so that a lookup matches only after normalising. A count of
// zero gives an empty list.
nlohmann::json overrides(std::size_t count) {
  nlohmann::json list = nlohmann::json::array();
  for (std::size_t i = 0; i < count; ++i) {
    list.push_back({{"convention_id", i == 0 ? "c1" : "other"},
                    {"proposed_value", "Snake_Case "},
                    {"convention_value", "kebab-case"}});
  }
  return envelope(list);
}

TEST(ConventionsCache, HoldsTheConventionsAndTheOverridesForDedup) {
  testing::SyncRig rig;
  rig.fake.on("GET", "/api/v1/o1/convention_overrides").reply_json(200, overrides(3));

  std::optional<PlaybookCache> cache =
      playbook_cache::build(one_convention(), false, "o1", "p1", *rig.client, rig.paths.hooks);

  ASSERT_TRUE(cache);
  ASSERT_TRUE(cache->conventions->list);
  EXPECT_EQ(cache->conventions->list->size(), 1u);
  EXPECT_EQ(cache->overrides->list.size(), 3u);
  // The stored "Snake_Case " and the queried "  snake_case" agree once outer blanks and letter
  // case are ignored. The convention id and the current standard must match as well, and each of
  // the next three checks breaks one of these conditions.
  EXPECT_TRUE(cache->is_overridden("c1", "  snake_case", "kebab-case"));
  EXPECT_FALSE(cache->is_overridden("c1", "camelCase", "kebab-case"));
  EXPECT_FALSE(cache->is_overridden("c1", "snake_case", "kebab"));  // the standard changed since
  EXPECT_FALSE(cache->is_overridden("c2", "snake_case", "kebab-case"));
  {
    // While this lock is held, the lookup gives up and answers false even for a match. A caller
    // therefore has to read false as "not known to be overridden". The inner scope releases the
    // lock again.
    auto writer = cache->overrides->lock.try_lock();
    ASSERT_TRUE(writer);
    EXPECT_FALSE(cache->is_overridden("c1", "snake_case", "kebab-case"));  // never waits for a writer
  }
  const auto request = rig.fake.requests("GET", "/api/v1/o1/convention_overrides").at(0);
  // The limit of 200 is the same number as the cap that the next test checks.
  EXPECT_EQ(request.query, "outcome=overridden&project_id=p1&limit=200");
  EXPECT_TRUE(rig.logged("PLAYBOOK_CACHE cached 1 conventions"));
  EXPECT_TRUE(rig.logged("PLAYBOOK_CACHE cached 3 resolved overrides for dedup"));
  EXPECT_TRUE(rig.logged("API fetching resolved overrides: org=o1 project=p1"));
}

// The request asks for at most 200 entries, so a full answer cannot be told from a cut one.
// Exactly 200 therefore logs the cap, while 199 does not.
TEST(ConventionsCache, TheCapIsLoggedFrom200Overrides) {
  for (std::size_t count : {199u, 200u}) {
    // A new rig for each count keeps the first round's log lines and scripted answer out of the
    // second.
    testing::SyncRig rig;
    rig.fake.on("GET", "/api/v1/o1/convention_overrides").reply_json(200, overrides(count));
    playbook_cache::build(one_convention(), false, "o1", "p1", *rig.client, rig.paths.hooks);
    EXPECT_EQ(rig.logged("API resolved-overrides hit the 200 cap; older decisions won't dedup"), count == 200u);
    EXPECT_TRUE(rig.logged("API fetched " + std::to_string(count) + " resolved overrides"));
  }
}

// Overrides only serve to suppress repeats, so losing them must not cost the conventions. The
// cache is still built when no project is given and when the fetch fails, with an empty override
// list both times.
TEST(ConventionsCache, WithoutProjectOrOverridesTheConventionsStay) {
  testing::SyncRig rig;
  std::optional<PlaybookCache> cache =
      playbook_cache::build(one_convention(), false, "o1", std::nullopt, *rig.client, rig.paths.hooks);
  ASSERT_TRUE(cache);
  EXPECT_TRUE(cache->overrides->list.empty());
  // Without a project id, build does not contact the service at all.
  EXPECT_TRUE(rig.fake.requests().empty());
  EXPECT_TRUE(rig.logged("PLAYBOOK_CACHE no project_id; skipping resolved-overrides fetch (dedup disabled)"));

  rig.fake.on("GET", "/api/v1/o1/convention_overrides").reply_error(500, "boom");
  cache = playbook_cache::build(one_convention(), false, "o1", "p1", *rig.client, rig.paths.hooks);
  ASSERT_TRUE(cache);
  EXPECT_EQ(cache->conventions->list->size(), 1u);
  EXPECT_TRUE(cache->overrides->list.empty());
  EXPECT_TRUE(rig.logged("ERROR [API] resolved-overrides fetch failed: status=500 Internal Server Error"));
  EXPECT_TRUE(
      rig.logged("PLAYBOOK_CACHE resolved-overrides fetch skipped (dedup disabled): "
                 "vantrel is temporarily unavailable"));

  // An empty convention list gives no cache, even though the project is known and the fetch
  // reported no failure.
  EXPECT_FALSE(playbook_cache::build({}, false, "o1", "p1", *rig.client, rig.paths.hooks));
  EXPECT_TRUE(rig.logged("PLAYBOOK_CACHE no conventions to cache"));
}

}  // namespace
}  // namespace vantrel::services
