// The resolution cache on disk, with a fixed clock and a private cache home.

#include "services/project/resolution_cache.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/temp_env.hpp"

namespace vantrel::services {
namespace {

namespace fs = std::filesystem;
using types::api::ResolvedContext;

constexpr std::uint64_t written_at = 1'700'000'000;

struct Cache {
  testing::TempHome home;
  std::uint64_t now = written_at;
  std::vector<std::string> log;
  ResolutionCacheHooks hooks{[this] { return now; },
                             [this](std::string_view component, std::string_view message) {
                               log.push_back(std::string(component) + " " + std::string(message));
                             }};

  fs::path directory() const { return home.cache_home() / "vantrel"; }
  fs::path file(std::string_view name) const { return directory() / name; }

  std::string read(std::string_view name) const { return testing::read_file(file(name)); }
};

ResolvedContext acme_web(std::optional<std::string> project_id = "p1") {
  return {"o1", "Acme", "acme", std::move(project_id), "web", std::nullopt};
}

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
  EXPECT_EQ(resolution_cache_path("acme/web"), "resolved-acme-web.json");
}

TEST(ResolutionCache, SavesPrettyOwnerOnlyFile) {
  Cache cache;
  save_cached_resolution(acme_web(), "acme/web", cache.hooks);

  const fs::path path = cache.file("resolved-acme-web.json");
  EXPECT_EQ(testing::file_mode(cache.directory()), 0700u);
  EXPECT_EQ(testing::file_mode(path), 0600u);
  EXPECT_EQ(cache.read("resolved-acme-web.json"),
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
  const fs::path path = cache.file("resolved-acme-web.json");
  cache.log.clear();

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
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(cache.log,
            (std::vector<std::string>{"RESOLVE cached resolution expired or missing timestamp: " + path.string()}));
}

TEST(ResolutionCache, NullProjectIdRoundTripsAsAbsent) {
  Cache cache;
  save_cached_resolution(acme_web(std::nullopt), "acme/web", cache.hooks);
  EXPECT_NE(cache.read("resolved-acme-web.json").find("\"project_id\": null"), std::string::npos);
  auto loaded = load_cached_resolution("acme/web", cache.hooks);
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(loaded->project_id);
}

TEST(ResolutionCache, BrokenFileIsIgnoredKeptAndReplacedBySave) {
  Cache cache;
  fs::create_directories(cache.directory());
  const fs::path path = cache.file("resolved-acme-web.json");
  for (std::string broken : {"{not json", R"({"org_id":"o1","org_name":"Acme","org_slug":"acme"})", "\xff\xfe"}) {
    std::ofstream(path) << broken;
    EXPECT_FALSE(load_cached_resolution("acme/web", cache.hooks)) << broken;
    EXPECT_TRUE(fs::exists(path)) << broken;
  }
  EXPECT_TRUE(cache.log.empty());

  save_cached_resolution(acme_web(), "acme/web", cache.hooks);
  EXPECT_TRUE(load_cached_resolution("acme/web", cache.hooks));
}

TEST(ResolutionCache, FileWithoutTimestampIsExpiredAndDeleted) {
  Cache cache;
  fs::create_directories(cache.directory());
  const fs::path path = cache.file("resolved-acme-web.json");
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
  std::ofstream(cache.directory()) << "a file where the directory should be";
  EXPECT_NO_THROW(save_cached_resolution(acme_web(), "acme/web", cache.hooks));
  ASSERT_EQ(cache.log.size(), 1u);
  EXPECT_EQ(cache.log[0].rfind("RESOLVE cached resolution to ", 0), 0u);
  EXPECT_FALSE(load_cached_resolution("acme/web", cache.hooks));
}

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
