// The resolution cache on disk, with a fixed clock and a private cache home.

#include "services/project/resolution_cache.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/temp_env.hpp"

namespace vantrel::services {
namespace {

namespace fs = std::filesystem;
using types::api::ResolvedContext;

// Starting value of the fixed clock. The expected file text shows it as 1700000000, and the age
// tests step away from it in units of 86'400 seconds, one day.
constexpr std::uint64_t written_at = 1'700'000'000;
// The file of the key "acme/web": its readable form and the start of the key's SHA-256.
constexpr std::string_view acme_web_file = "resolved-acme-web-86f279ce9c29f106.json";

// Gives a test its own home, clock and log. Both hooks capture this, so a copied or moved Cache
// would carry hooks that still read the clock and fill the log of the original object.
struct Cache {
  testing::TempHome home;
  // The clock hook reads this member at each call, so a test ages an entry by assigning a new
  // value between save and load.
  std::uint64_t now = written_at;
  std::vector<std::string> log;
  ResolutionCacheHooks hooks{[this] { return now; },
                             [this](std::string_view component, std::string_view message) {
                               // Component and message are joined with one space, which is why the
                               // expected log lines all start with "RESOLVE ".
                               log.push_back(std::string(component) + " " + std::string(message));
                             }};

  fs::path directory() const { return home.cache_home() / "vantrel"; }
  fs::path file(std::string_view name) const { return directory() / name; }

  std::string read(std::string_view name) const { return testing::read_file(file(name)); }
};

// The last field, the timestamp, stays empty here. Saving fills it from the clock hook.
ResolvedContext acme_web(std::optional<std::string> project_id = "p1") {
  return {"o1", "Acme", "acme", std::move(project_id), "web", std::nullopt};
}

// Each character that is not a letter, a number or one of ".", "_" and "-" turns into one hyphen.
// Runs are not merged, so "a//b  c" becomes "a--b--c". Letters and numbers of other scripts stay,
// and the stray byte 0xff is replaced like a slash. That last key is written as two literals
// because "\xffb" would be read as a single, longer hex escape.
TEST(ResolutionCacheKey, SanitisingKeepsLettersNumbersAndThreeMarks) {
  struct Case {
    std::string key;
    std::string expected;
  } cases[] = {
      {"acme/web", "acme-web"},
      {"acme/web app@x:y", "acme-web-app-x-y"},
      {"Café/Ünïcode_v1.2-beta", "Café-Ünïcode_v1.2-beta"},
      {"日本/プロジェクト٣", "日本-プロジェクト٣"},
      {"a//b  c", "a--b--c"},
      {"../x", "..-x"},
      {"", ""},
      {"a\xff"
       "b",
       "a-b"},
  };
  for (const Case& c : cases) EXPECT_EQ(sanitize_cache_key(c.key), c.expected) << c.key;
  // The result is a bare file name without a directory. Cache::file() adds the directory when a
  // test needs the full path.
  EXPECT_EQ(resolution_cache_path("acme/web"), acme_web_file);
}

// Names that read the same once sanitised are different projects, and a long name still gets a
// file name the system accepts.
TEST(ResolutionCache, KeysThatSanitiseAlikeOrAreLongGetFilesOfTheirOwn) {
  Cache cache;
  // 5 + 400 + 2 = 407 bytes, well over the 255 a file name may have. The two-byte character at the
  // end makes the byte length differ from the character count.
  const std::string long_key = "acme/" + std::string(400, 'x') + "\xc3\xa9";
  // The first three keys all sanitise to "acme-web-app", so the hash part of the name is all that
  // tells their files apart.
  const std::vector<std::string> keys = {"acme/web-app", "acme-web/app", "acme web app", long_key};
  std::set<std::string> names;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    std::string name = resolution_cache_path(keys[i]);
    EXPECT_LE(name.size(), 255u) << keys[i];
    // insert() reports false in second when the name is already in the set, so a repeated name
    // fails here.
    EXPECT_TRUE(names.insert(name).second) << name;
    ResolvedContext context = acme_web();
    // A slug per key shows at load time which save wrote the file: if two keys shared one, the
    // earlier key would come back with the later slug.
    context.project_slug = "slug-" + std::to_string(i);
    save_cached_resolution(context, keys[i], cache.hooks);
  }
  // Exactly one file per key, so this also fails if a save leaves a temporary file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(cache.directory()), {}), 4);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    auto loaded = load_cached_resolution(keys[i], cache.hooks);
    ASSERT_TRUE(loaded) << keys[i];
    EXPECT_EQ(loaded->project_slug, "slug-" + std::to_string(i));
  }
}

// Another user who can write to the cache home could plant the directory, or leave it open to
// others, and so choose the organisation and project a repository resolves to offline.
TEST(ResolutionCache, IsSkippedInADirectoryThatIsNotPrivateToTheUser) {
  Cache cache;
  // This save creates the directory and a valid entry, so the refused load below can't be put down
  // to a missing file.
  save_cached_resolution(acme_web(), "acme/web", cache.hooks);
  fs::permissions(cache.directory(), static_cast<fs::perms>(0777));
  cache.log.clear();
  EXPECT_FALSE(load_cached_resolution("acme/web", cache.hooks));
  EXPECT_EQ(cache.log,
            (std::vector<std::string>{"RESOLVE cache directory " + cache.directory().string() + " belongs to uid " +
                                      std::to_string(::geteuid()) + " with mode 777; not using it"}));
  save_cached_resolution(acme_web(), "acme/web", cache.hooks);  // tightens the user's own directory
  EXPECT_EQ(testing::file_mode(cache.directory()), 0700u);
  EXPECT_TRUE(load_cached_resolution("acme/web", cache.hooks));

  // The remaining steps need chown to another user. Without root the test is reported as skipped,
  // although the checks above have already run.
  if (::geteuid() != 0) GTEST_SKIP() << "giving a directory away needs root";
  // Root can still read and write here whatever the owner and mode, so the system would not stop
  // the calls below. The cache's own ownership check has to.
  ASSERT_EQ(::chown(cache.directory().c_str(), 65534, 65534), 0);
  cache.log.clear();
  EXPECT_FALSE(load_cached_resolution("acme/web", cache.hooks));
  ResolvedContext other = acme_web();
  other.org_id = "o2";
  save_cached_resolution(other, "acme/web", cache.hooks);
  EXPECT_EQ(testing::file_mode(cache.directory()), 0700u);
  // One line from the refused load and one from the refused save.
  EXPECT_EQ(cache.log.size(), 2u);
  for (const std::string& line : cache.log) EXPECT_NE(line.find("belongs to uid 65534"), std::string::npos) << line;
  // The refused save carried "o2", so finding "o1" shows that the older entry was left as it was.
  EXPECT_NE(cache.read(acme_web_file).find("\"o1\""), std::string::npos) << "the foreign directory was written";
}

TEST(ResolutionCache, SavesPrettyOwnerOnlyFile) {
  Cache cache;
  save_cached_resolution(acme_web(), "acme/web", cache.hooks);

  const fs::path path = cache.file(acme_web_file);
  EXPECT_EQ(testing::file_mode(cache.directory()), 0700u);
  EXPECT_EQ(testing::file_mode(path), 0600u);
  // The text is compared byte for byte: two-space indent, this field order and no newline at the
  // end. The context had no timestamp, so cached_at comes from the clock hook.
  EXPECT_EQ(cache.read(acme_web_file),
            "{\n"
            "  \"org_id\": \"o1\",\n"
            "  \"org_name\": \"Acme\",\n"
            "  \"org_slug\": \"acme\",\n"
            "  \"project_id\": \"p1\",\n"
            "  \"project_slug\": \"web\",\n"
            "  \"cached_at\": 1700000000\n"
            "}");
  EXPECT_EQ(cache.log, (std::vector<std::string>{"RESOLVE cached resolution to " + path.string()}));
}

TEST(ResolutionCache, LoadsForADayThenDeletes) {
  Cache cache;
  save_cached_resolution(acme_web(), "acme/web", cache.hooks);
  const fs::path path = cache.file(acme_web_file);
  cache.log.clear();

  // An age of exactly 86'400 seconds still counts as fresh. One second more, tested below, expires
  // the entry.
  cache.now = written_at + 86'400;
  auto loaded = load_cached_resolution("acme/web", cache.hooks);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->org_id, "o1");
  EXPECT_EQ(loaded->project_id, "p1");
  EXPECT_EQ(loaded->cached_at, written_at);
  EXPECT_EQ(cache.log, (std::vector<std::string>{"RESOLVE loaded cached resolution from " + path.string()}));

  cache.log.clear();
  cache.now = written_at + 86'401;
  EXPECT_FALSE(load_cached_resolution("acme/web", cache.hooks));
  // The load that finds an entry expired also deletes its file, so the next load would find
  // nothing.
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(cache.log,
            (std::vector<std::string>{"RESOLVE cached resolution expired or missing timestamp: " + path.string()}));
}

TEST(ResolutionCache, NullProjectIdRoundTripsAsAbsent) {
  Cache cache;
  save_cached_resolution(acme_web(std::nullopt), "acme/web", cache.hooks);
  // A missing project id is written as an explicit null instead of being left out, and loading
  // turns the null back into an empty optional.
  EXPECT_NE(cache.read(acme_web_file).find("\"project_id\": null"), std::string::npos);
  auto loaded = load_cached_resolution("acme/web", cache.hooks);
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(loaded->project_id);
}

TEST(ResolutionCache, BrokenFileIsIgnoredKeptAndReplacedBySave) {
  Cache cache;
  fs::create_directories(cache.directory());
  const fs::path path = cache.file(acme_web_file);
  // Text that isn't JSON, an object without project_slug, and bytes that aren't UTF-8. The second
  // also lacks a timestamp, but the missing slug decides: it is kept, while a complete entry
  // without a timestamp is deleted.
  for (std::string broken : {"{not json", R"({"org_id":"o1","org_name":"Acme","org_slug":"acme"})", "\xff\xfe"}) {
    std::ofstream(path) << broken;
    EXPECT_FALSE(load_cached_resolution("acme/web", cache.hooks)) << broken;
    EXPECT_TRUE(fs::exists(path)) << broken;
  }
  // A broken file is passed over without a log line, unlike an expired one.
  EXPECT_TRUE(cache.log.empty());

  save_cached_resolution(acme_web(), "acme/web", cache.hooks);
  EXPECT_TRUE(load_cached_resolution("acme/web", cache.hooks));
}

TEST(ResolutionCache, FileWithoutTimestampIsExpiredAndDeleted) {
  Cache cache;
  fs::create_directories(cache.directory());
  const fs::path path = cache.file(acme_web_file);
  // An absent cached_at and a null one are treated alike. Both objects are otherwise complete, so
  // the timestamp is the only reason to drop them.
  for (std::string stale : {R"({"org_id":"o","org_name":"A","org_slug":"a","project_slug":"w"})",
                            R"({"org_id":"o","org_name":"A","org_slug":"a","project_slug":"w","cached_at":null})"}) {
    std::ofstream(path) << stale;
    EXPECT_FALSE(load_cached_resolution("acme/web", cache.hooks)) << stale;
    EXPECT_FALSE(fs::exists(path)) << stale;
  }
}

TEST(ResolutionCache, MissingFileGivesNothingSilently) {
  Cache cache;
  EXPECT_FALSE(load_cached_resolution("acme/web", cache.hooks));
  EXPECT_TRUE(cache.log.empty());
  EXPECT_FALSE(fs::exists(cache.directory())) << "loading creates nothing";
}

TEST(ResolutionCache, UnwritableDirectoryStillLogsAndNeverThrows) {
  Cache cache;
  fs::create_directories(cache.home.cache_home());
  // With a regular file at this path the directory can't be created, so the save has nowhere to
  // write.
  std::ofstream(cache.directory()) << "a file where the directory should be";
  EXPECT_NO_THROW(save_cached_resolution(acme_web(), "acme/web", cache.hooks));
  ASSERT_EQ(cache.log.size(), 1u);
  // rfind() with position 0 tests for a prefix. The line names the path the save aimed at and is
  // logged even though nothing was stored, so it is no proof of a written file.
  EXPECT_EQ(cache.log[0].rfind("RESOLVE cached resolution to ", 0), 0u);
  EXPECT_FALSE(load_cached_resolution("acme/web", cache.hooks));
}

// An entry is fresh within 86'400 seconds on either side of now, both ends included. The values
// are unsigned, so a plain now - cached_at would wrap to a huge age for written_at + 10 and
// wrongly expire it.
TEST(ResolutionCache, FreshnessAroundNowAndInTheFuture) {
  struct Case {
    std::optional<std::uint64_t> cached_at;
    bool fresh;
  } cases[] = {
      {std::nullopt, false},
      {written_at, true},
      {written_at - 86'400, true},
      {written_at - 86'401, false},
      {written_at + 10, true},  // a clock that went back a little
      {written_at + 86'400, true},
      {written_at + 86'401, false},  // too far ahead: it would never expire
      {0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cached_resolution_is_fresh(c.cached_at, written_at), c.fresh)
        << (c.cached_at ? std::to_string(*c.cached_at) : "none");
  }
}

}  // namespace
}  // namespace vantrel::services
