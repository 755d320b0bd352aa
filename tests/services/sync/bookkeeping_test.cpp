// hashes.json, last-sync.json and the backups.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "services/client/endpoint_rig.hpp"
#include "services/sync/backup.hpp"
#include "services/sync/checksum.hpp"
#include "services/sync/sync_cache.hpp"
#include "sync_rig.hpp"

namespace vantrel::services {
namespace {

namespace fs = std::filesystem;

using Kind = AppError::Kind;
using testing::failure_of;
using types::api::SyncCache;

// Checks the files a sync keeps for itself: the map of content hashes, the record of the last sync
// and the timestamped backups. Each test works in a rig with its own repository and an `outside`
// directory that links can point at. Content that does not parse and paths that lead through a
// link must end in an AppError, with the existing files left as they were. Backups never replace
// one another: a name that is taken leads to the next number.
json::DateTime at(std::string_view text) {
  return json::parse_rfc3339(text).value;
}

TEST(SaveHash, CreatesTheFileAndKeepsOtherKeys) {
  testing::SyncRig rig;
  checksum::save_hash(rig.paths.hashes_path, "agent:a", "h1");
  // Compared byte for byte to fix the layout: two spaces of indent and no newline at the end. The
  // later check parses the file instead, so key order does not matter there.
  EXPECT_EQ(rig.read(".vantrel/cache/hashes.json"), "{\n  \"agent:a\": \"h1\"\n}");

  checksum::save_hash(rig.paths.hashes_path, "skill:b", "h2");
  checksum::save_hash(rig.paths.hashes_path, "agent:a", "h3");
  EXPECT_EQ(nlohmann::json::parse(rig.read(".vantrel/cache/hashes.json")),
            (nlohmann::json{{"agent:a", "h3"}, {"skill:b", "h2"}}));
}

TEST(SaveHash, AFileThatIsNoObjectOfStringsFailsAndStaysAsItWas) {
  // An array, broken text and an object with a number as value. Saving over any of them would lose
  // what is there, so the call fails before it writes.
  for (const std::string content : {"[1, 2]", "not json", R"({"a": 1})"}) {
    SCOPED_TRACE(content);
    testing::SyncRig rig;
    rig.write(".vantrel/cache/hashes.json", content);
    EXPECT_EQ(failure_of([&] { checksum::save_hash(rig.paths.hashes_path, "k", "h"); }).kind(), Kind::Json);
    EXPECT_EQ(rig.read(".vantrel/cache/hashes.json"), content);
  }
}

TEST(SaveHash, NeverReadsOrWritesThroughALink) {
  testing::SyncRig rig;
  // The target is a valid map, so the failure can only come from the link. Its kind is therefore
  // Io, not Json.
  vantrel::testing::write_file(rig.outside / "hashes.json", R"({"stolen": "x"})");
  fs::create_directories(rig.repo / ".vantrel/cache");
  fs::create_symlink(rig.outside / "hashes.json", rig.repo / ".vantrel/cache/hashes.json");
  EXPECT_EQ(failure_of([&] { checksum::save_hash(rig.paths.hashes_path, "k", "h"); }).kind(), Kind::Io);

  testing::SyncRig linked_dir;
  // Here the link is a directory further up the path. Checking only the last component would miss
  // it and create the cache outside the repository.
  fs::create_directory_symlink(linked_dir.outside, linked_dir.repo / ".vantrel");
  EXPECT_EQ(failure_of([&] { checksum::save_hash(linked_dir.paths.hashes_path, "k", "h"); }).kind(), Kind::Io);
  EXPECT_TRUE(testing::SyncRig::tree(linked_dir.outside).empty());
}

TEST(SyncCacheFile, MissingGivesNoneAndARecordRoundTrips) {
  testing::SyncRig rig;
  // No file simply means that nothing has been synced yet, which is no error.
  EXPECT_EQ(sync_cache::load(rig.paths.last_sync_path), std::nullopt);

  const SyncCache cache{.last_sync = at("2025-03-01T14:07:55Z"),
                        .agents = {{.name = "agent:a", .synced_at = at("2025-03-01T14:07:55.25Z")}}};
  sync_cache::save(rig.paths.last_sync_path, cache);
  // A fraction is written as milliseconds (.25 becomes .250), and a whole second is written
  // without one.
  EXPECT_EQ(rig.read(".vantrel/cache/last-sync.json"),
            "{\n  \"last_sync\": \"2025-03-01T14:07:55Z\",\n  \"agents\": [\n    {\n      \"name\": \"agent:a\",\n"
            "      \"synced_at\": \"2025-03-01T14:07:55.250Z\"\n    }\n  ]\n}");
  const std::optional<SyncCache> loaded = sync_cache::load(rig.paths.last_sync_path);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->agents.at(0).synced_at, cache.agents[0].synced_at);

  // Valid JSON without the required fields is an error; it must not pass for a missing record.
  rig.write(".vantrel/cache/last-sync.json", "{}");
  EXPECT_EQ(failure_of([&] { sync_cache::load(rig.paths.last_sync_path); }).kind(), Kind::Json);
}

TEST(SyncCacheFile, AgentsNeedingSync) {
  // agent:a is listed twice and its first entry decides. The January entry would make it look
  // outdated and add it to the result.
  const SyncCache cache{.last_sync = at("2025-03-01T00:00:00Z"),
                        .agents = {{.name = "agent:a", .synced_at = at("2025-03-01T10:00:00Z")},
                                   {.name = "agent:b", .synced_at = at("2025-03-01T10:00:00Z")},
                                   {.name = "agent:a", .synced_at = at("2025-01-01T00:00:00Z")}}};
  const std::vector<std::pair<std::string, json::DateTime>> entries = {
      {"agent:a", at("2025-03-01T10:00:00Z")},     // equal to the first entry: not needed
      {"agent:b", at("2025-03-01T10:00:00.5Z")},   // later by a fraction: needed
      {"agent:c", at("2020-01-01T00:00:00Z")},     // not in the cache: needed
      {"agent:b", at("2025-03-01T10:00:00.5Z")}};  // judged again
  // Entries are judged one by one in input order, and agent:b appears twice because duplicates are
  // not merged.
  EXPECT_EQ(sync_cache::agents_needing_sync(entries, cache),
            (std::vector<std::string>{"agent:b", "agent:c", "agent:b"}));
  EXPECT_EQ(sync_cache::agents_needing_sync(entries, std::nullopt),
            (std::vector<std::string>{"agent:a", "agent:b", "agent:c", "agent:b"}));
}

TEST(Backup, TwoBackupsInOneSecondAreBothKept) {
  testing::SyncRig rig;
  // The clock stands still, so all three ask for the same name. The first gets it plain, and
  // numbering starts at -2.
  const fs::path first = backup::create_backup(rig.paths.backup_dir, "first\n", "x", rig.now);
  const fs::path second = backup::create_backup(rig.paths.backup_dir, "second\n", "x", rig.now);
  // The explicit length of 5 keeps the zero byte and the byte after it; without it the string
  // would end after "bin".
  const fs::path third = backup::create_backup(rig.paths.backup_dir, std::string("bin\0\xff", 5), "x", rig.now);

  EXPECT_EQ(first, fs::path(".claude/.backups/x/2025-03-01T14-07-55.md"));
  EXPECT_EQ(second, fs::path(".claude/.backups/x/2025-03-01T14-07-55-2.md"));
  EXPECT_EQ(third, fs::path(".claude/.backups/x/2025-03-01T14-07-55-3.md"));
  EXPECT_EQ(rig.read(first), "first\n");
  EXPECT_EQ(rig.read(second), "second\n");
  EXPECT_EQ(rig.read(third), std::string("bin\0\xff", 5));
}

TEST(Backup, TwentyWritersBackingUpAtOnceLoseNothing) {
  testing::SyncRig rig;
  constexpr int writers = 20;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < writers; ++i) {
    threads.emplace_back([&, i] {
      // An exception that left the thread function would end the whole program, so failures are
      // counted here and checked after the join.
      try {
        backup::create_backup(rig.paths.backup_dir, "copy " + std::to_string(i), "x", rig.now);
      } catch (const AppError&) {
        ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  std::vector<std::string> contents;
  for (const std::string& name : testing::SyncRig::tree(rig.repo / ".claude/.backups/x")) {
    contents.push_back(rig.read(fs::path(".claude/.backups/x") / name));
  }
  // Which writer gets which name is open, so only the contents are compared. Both lists are sorted
  // as text, where "copy 10" comes before "copy 2".
  std::sort(contents.begin(), contents.end());
  std::vector<std::string> expected;
  for (int i = 0; i < writers; ++i) expected.push_back("copy " + std::to_string(i));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(contents, expected);
}

TEST(Backup, ResourcesSharingASlugShareTheFolderAndNoLinkIsFollowed) {
  testing::SyncRig rig;
  backup::create_backup(rig.paths.backup_dir, "agent", "x", rig.now);
  // One second later the name is free again, so the second backup needs no number.
  rig.now += std::chrono::seconds(1);
  backup::create_backup(rig.paths.backup_dir, "skill", "x", rig.now);
  EXPECT_EQ(testing::SyncRig::tree(rig.repo / ".claude/.backups/x"),
            (std::vector<std::string>{"2025-03-01T14-07-55.md", "2025-03-01T14-07-56.md"}));

  // A link planted where the next backup would go is neither followed nor replaced.
  fs::create_symlink(rig.outside / "target", rig.repo / ".claude/.backups/x/2025-03-01T14-07-56-2.md");
  // The plain name belongs to the "skill" backup and -2 to the link, which leaves -3. The link
  // points at nothing, so a test that follows links would take -2 for free.
  const fs::path written = backup::create_backup(rig.paths.backup_dir, "again", "x", rig.now);
  EXPECT_EQ(written, fs::path(".claude/.backups/x/2025-03-01T14-07-56-3.md"));
  EXPECT_FALSE(fs::exists(rig.outside / "target"));

  testing::SyncRig linked;
  fs::create_directories(linked.repo / ".claude");
  fs::create_directory_symlink(linked.outside, linked.repo / ".claude/.backups");
  EXPECT_EQ(failure_of([&] { backup::create_backup(linked.paths.backup_dir, "c", "x", linked.now); }).kind(), Kind::Io);
  EXPECT_TRUE(testing::SyncRig::tree(linked.outside).empty());
}

}  // namespace
}  // namespace vantrel::services
