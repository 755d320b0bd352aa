/*
 * Tests where the private runtime directory is placed and under which conditions it is accepted.
 * The choice of location is checked as a pure function with a made-up environment, while
 * runtime_dir, make_private_dir and check_private_dir run against real directories. The expected
 * outcome is a directory of mode 0700 owned by the expected user; a link, a plain file or a
 * foreign owner gives an error, and the refused directory keeps its mode.
 */
#include "services/instances/runtime_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "runtime_test_support.hpp"
#include "support/temp_env.hpp"

namespace vantrel::services {
namespace {

namespace fs = std::filesystem;
using runtime_testing::file_mode;
using vantrel::testing::TempDir;
using vantrel::testing::TempHome;

config::EnvLookup fixed_env(std::map<std::string, std::string> values) {
  // The map is captured by value, so the lookup stays valid after the argument is gone. An unset
  // name gives nullopt while a name set to nothing gives an empty string, a difference the
  // location cases depend on.
  return [values](std::string_view name) -> std::optional<std::string> {
    auto found = values.find(std::string(name));
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

TEST(RuntimeDirLocation, PrefersANonEmptyXdgRuntimeDirOverTheHome) {
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<fs::path> home;
    std::optional<fs::path> expected;
  };
  // An empty variable counts as unset and falls through to the home. With a usable variable the
  // home is not needed at all; with neither there is no location, which is nullopt and not some
  // default path.
  const Case cases[] = {
      {{{"XDG_RUNTIME_DIR", "/run/user/1000"}}, fs::path("/home/dev"), fs::path("/run/user/1000/vantrel")},
      {{{"XDG_RUNTIME_DIR", ""}}, fs::path("/home/dev"), fs::path("/home/dev/.vantrel/run")},
      {{}, fs::path("/home/dev"), fs::path("/home/dev/.vantrel/run")},
      {{{"XDG_RUNTIME_DIR", "/run/user/7"}}, std::nullopt, fs::path("/run/user/7/vantrel")},
      {{{"XDG_RUNTIME_DIR", ""}}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(runtime_dir_location(fixed_env(c.env), c.home), c.expected) << c.home.value_or("(no home)");
  }
}

TEST(RuntimeDir, IsCreatedPrivateUnderTheXdgRuntimeDir) {
  TempHome home;
  Result<fs::path> dir = runtime_dir();
  ASSERT_TRUE(dir) << dir.error().message();
  EXPECT_EQ(dir.value(), home.runtime_dir() / "vantrel");
  EXPECT_EQ(file_mode(dir.value()), 0700u);
}

TEST(RuntimeDir, FallsBackToTheHomeWhenXdgRuntimeDirIsEmpty) {
  TempHome home;
  home.set_env("XDG_RUNTIME_DIR", "");
  Result<fs::path> dir = runtime_dir();
  ASSERT_TRUE(dir) << dir.error().message();
  EXPECT_EQ(dir.value(), home.home() / ".vantrel" / "run");
  EXPECT_EQ(file_mode(dir.value()), 0700u);
}

// A directory "run" of this user with mode 0755, as an older release or a careless umask left it.
class OpenDir : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(dir_);
    // The mode is set explicitly because create_directory is subject to the umask: under 077 the
    // directory would start at 0700 and the tests would prove nothing.
    fs::permissions(dir_, static_cast<fs::perms>(0755));
  }

  TempDir root_;
  fs::path dir_ = root_.path() / "run";
};

TEST_F(OpenDir, IsTightenedByMakePrivateDir) {
  Result<void> made = make_private_dir(dir_);
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ(file_mode(dir_), 0700u);
}

// The owner is checked before the mode is touched: a privileged process must not tighten (and so
// take away from its owner's group) another user's directory.
TEST_F(OpenDir, OfAnotherUserIsRefusedAndLeftAsItWas) {
  // Changing the expected uid instead of the real owner lets this run without root: the directory
  // belongs to the current user, and the call is told to expect the next uid.
  uid_t someone_else = ::geteuid() + 1;
  Result<void> made = make_private_dir(dir_, someone_else);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().kind(), AppError::Kind::Other);
  EXPECT_EQ(made.error().message(), fmt::format("runtime dir {} is owned by uid {} (expected {}); refusing to use",
                                                dir_.string(), ::geteuid(), someone_else));
  EXPECT_EQ(file_mode(dir_), 0755u);
}

// Another user who can write the parent (a shared XDG_RUNTIME_DIR) plants the runtime directory.
TEST(RuntimeDir, PlantedByAnotherUserIsRefusedAndLeftAsItWas) {
  if (::geteuid() != 0) GTEST_SKIP() << "planting a directory of another user needs root";
  TempHome home;
  fs::path planted = home.runtime_dir() / "vantrel";
  fs::create_directory(planted);
  // The wide mode makes a wrong chmod visible: if the directory were tightened before its owner
  // was checked, the last expectation would find 0700 instead of 0777.
  fs::permissions(planted, static_cast<fs::perms>(0777));
  ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
  Result<fs::path> dir = runtime_dir();
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().message(),
            fmt::format("runtime dir {} is owned by uid 65534 (expected 0); refusing to use", planted.string()));
  EXPECT_EQ(file_mode(planted), 0777u);
}

// A link at the runtime directory's path would make this program tighten, and then keep its
// secrets in, whatever directory the link names.
TEST(RuntimeDir, RefusesALinkOrAFileAtItsPathAndLeavesTheTargetAlone) {
  TempHome home;
  fs::path path = home.runtime_dir() / "vantrel";
  TempDir elsewhere;
  // The target starts at 0755 so that following the link would show up as a change to 0700.
  fs::permissions(elsewhere.path(), static_cast<fs::perms>(0755));
  fs::create_directory_symlink(elsewhere.path(), path);
  Result<fs::path> linked = runtime_dir();
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().message(), fmt::format("runtime dir {} is a symlink; refusing to use", path.string()));
  EXPECT_EQ(file_mode(elsewhere.path()), 0755u);
  EXPECT_TRUE(fs::is_symlink(path));
  EXPECT_FALSE(check_private_dir(path));

  // This removes only the link. The plain file that takes its place is reported as an Io error,
  // without the symlink message.
  fs::remove(path);
  vantrel::testing::write_file(path, "");
  Result<fs::path> file = runtime_dir();
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().kind(), AppError::Kind::Io);
}

TEST_F(OpenDir, IsNamedWithItsModeInOctalByTheCheck) {
  Result<void> checked = check_private_dir(dir_);
  ASSERT_FALSE(checked);
  // The mode is printed in octal without a leading zero: 0755 appears as 755, where decimal output
  // would read 493.
  EXPECT_EQ(checked.error().message(),
            fmt::format("runtime dir {} has mode 755 (expected 700); refusing to use", dir_.string()));
  Result<void> missing = check_private_dir(root_.path() / "absent");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), AppError::Kind::Io);
}

}  // namespace
}  // namespace vantrel::services
