/*
 * Checks how the configuration and cache directories are derived. An absolute XDG value is the
 * base, otherwise the home directory with a subdirectory, otherwise the working directory, and
 * "vantrel" is appended each time. The rule is first tested with plain arguments, then through
 * environment variables held by scoped objects.
 */
#include "config/directories.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/scoped_env.hpp"
#include "support/temp_env.hpp"

namespace vantrel::config {
namespace {

using testing::ScopedEnv;
namespace fs = std::filesystem;

TEST(VantrelDirUnder, AbsoluteXdgValueIsTheBase) {
  EXPECT_EQ(vantrel_dir_under("/xdg/config", fs::path("/home/ana"), ".config"), fs::path("/xdg/config/vantrel"));
}

TEST(VantrelDirUnder, RelativeOrEmptyXdgValueFallsBackToHome) {
  for (const char* ignored : {"relative/config", "", "./config"}) {
    EXPECT_EQ(vantrel_dir_under(std::string(ignored), fs::path("/home/ana"), ".config"),
              fs::path("/home/ana/.config/vantrel"))
        << "XDG value: '" << ignored << "'";
  }
  EXPECT_EQ(vantrel_dir_under(std::nullopt, fs::path("/home/ana"), ".cache"), fs::path("/home/ana/.cache/vantrel"));
}

TEST(VantrelDirUnder, NoHomeFallsBackToWorkingDirectory) {
  EXPECT_EQ(vantrel_dir_under(std::nullopt, std::nullopt, ".config"), fs::path("./vantrel"));
  EXPECT_EQ(vantrel_dir_under("not/absolute", std::nullopt, ".cache"), fs::path("./vantrel"));
}

TEST(ConfigDir, FollowsTheEnvironmentOnEveryCall) {
  ScopedEnv home("HOME", "/home/ana");
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "/etc/xdg-ana");
    EXPECT_EQ(config_dir(), fs::path("/etc/xdg-ana/vantrel"));
  }
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "rel/dir");
    EXPECT_EQ(config_dir(), fs::path("/home/ana/.config/vantrel"));
  }
  // Removes the variable, so a value set in the environment of whoever runs the tests cannot
  // decide the result.
  ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(config_dir(), fs::path("/home/ana/.config/vantrel"));
}

TEST(CacheDir, UsesXdgCacheHomeThenHomeCache) {
  ScopedEnv home("HOME", "/home/ana");
  {
    ScopedEnv xdg("XDG_CACHE_HOME", "/var/cache/ana");
    EXPECT_EQ(cache_dir(), fs::path("/var/cache/ana/vantrel"));
  }
  // A relative value is ignored, so the result comes from HOME.
  ScopedEnv xdg("XDG_CACHE_HOME", "cache");
  EXPECT_EQ(cache_dir(), fs::path("/home/ana/.cache/vantrel"));
}

TEST(HomeDir, EmptyHomeFallsBackToTheAccountEntry) {
  ScopedEnv home("HOME", "");
  // The account's directory differs between machines, so the test asks only for a path that is not
  // empty.
  auto found = home_dir();
  ASSERT_TRUE(found.has_value()) << "the user running the tests has an account entry";
  EXPECT_FALSE(found->empty());
}

TEST(ConfigDir, CreatesNothing) {
  testing::TempDir temp("vantrel-config");
  const fs::path& root = temp.path();
  // Both variables point to absent directories inside a fresh one, so creating either would leave
  // an entry in root.
  ScopedEnv xdg("XDG_CONFIG_HOME", (root / "config").string());
  ScopedEnv cache("XDG_CACHE_HOME", (root / "cache").string());
  config_dir();
  cache_dir();
  EXPECT_TRUE(fs::is_empty(root));
}

}  // namespace
}  // namespace vantrel::config
