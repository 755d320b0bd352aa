/*
 * Checks that the temporary home and directory helpers create private trees, redirect the
 * environment into them and undo everything at the end of their scope. Each test copies the root
 * path out of an inner block, because the cleanup can only be seen once the helper is destroyed.
 */
#include "support/temp_env.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "support/files.hpp"

namespace vantrel::testing {
namespace {

// Keeps an unset variable (nullopt) apart from one set to an empty string.
std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(TempHome, PointsHomeAndXdgIntoAPrivateTreeAndRestoresThem) {
  // A known outer state, partly set and partly unset, lets the end of the test check that values
  // come back and that absent variables become absent again.
  ScopedEnv outer_home("HOME", "/outer/home");
  ScopedEnv outer_runtime("XDG_RUNTIME_DIR", std::nullopt);
  ScopedEnv outer_token("VANTREL_TOKEN", "developer-token");
  ScopedEnv outer_url("VANTREL_API_URL", std::nullopt);
  std::filesystem::path root;
  {
    TempHome home;
    root = home.root();
    const std::pair<const char*, std::filesystem::path> expected[] = {
        {"HOME", home.home()},
        {"XDG_CONFIG_HOME", home.config_home()},
        {"XDG_CACHE_HOME", home.cache_home()},
        {"XDG_DATA_HOME", home.data_home()},
        {"XDG_STATE_HOME", home.state_home()},
        {"XDG_RUNTIME_DIR", home.runtime_dir()},
    };
    for (const auto& [name, path] : expected) {
      EXPECT_EQ(env(name), path.string()) << name;
      EXPECT_EQ(file_mode(path), 0700u) << name;
      EXPECT_TRUE(path.string().starts_with(root.string()));
    }
    // The outer token must not leak into code under test.
    EXPECT_EQ(env("VANTREL_TOKEN"), std::nullopt);
    home.set_env("VANTREL_API_URL", "http://127.0.0.1:1");
    // HOME has now been replaced twice, by the constructor and here. Restoring must bring back the
    // value from before the first change.
    home.set_env("HOME", "/changed/twice");
    home.unset_env("VANTREL_API_URL");
  }
  EXPECT_FALSE(std::filesystem::exists(root));
  EXPECT_EQ(env("HOME"), "/outer/home");
  EXPECT_EQ(env("XDG_RUNTIME_DIR"), std::nullopt);
  EXPECT_EQ(env("VANTREL_TOKEN"), "developer-token");
  EXPECT_EQ(env("VANTREL_API_URL"), std::nullopt);
}

TEST(TempDir, WritesFilesBelowItAndIsRemovedWithThem) {
  std::filesystem::path root;
  {
    TempDir dir;
    root = dir.path();
    EXPECT_EQ(file_mode(root), 0700u);
    const auto file = dir.write_file("a/b/c.txt", "content");
    std::ifstream in(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "content");
  }
  EXPECT_FALSE(std::filesystem::exists(root));
}

}  // namespace
}  // namespace vantrel::testing
