#include "runtime/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>

#include "support/files.hpp"
#include "support/temp_env.hpp"

namespace vantrel::runtime {
namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override { previous_umask_ = ::umask(022); }
  void TearDown() override { ::umask(previous_umask_); }

  static std::string read(const fs::path& path) { return vantrel::testing::read_file(path); }
  // The link's own mode for a symbolic link.
  static mode_t mode_of(const fs::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 0777;
  }
  size_t entries() const { return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), {})); }

  vantrel::testing::TempDir temp_{"vantrel-atomic"};
  const fs::path dir_ = temp_.path();
  mode_t previous_umask_ = 0;
};

TEST_F(AtomicFileTest, CreatesAndReplacesWithTheModeLessTheUmask) {
  fs::path target = dir_ / "config.toml";
  ASSERT_FALSE(write_file_atomically(target, "first\n"));
  EXPECT_EQ(read(target), "first\n");
  EXPECT_EQ(mode_of(target), 0644u);

  ASSERT_FALSE(write_file_atomically(target, "second\n", 0600));
  EXPECT_EQ(read(target), "second\n");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(entries(), 1u);  // no temporary file left behind
}

TEST_F(AtomicFileTest, GivesExactlyTheModeWhenAskedWhateverTheUmask) {
  ::umask(0277);
  fs::path target = dir_ / "registry.json";
  ASSERT_FALSE(write_file_atomically(target, "[]", 0600));
  EXPECT_EQ(mode_of(target), 0400u);
  ASSERT_FALSE(write_file_atomically(target, "[]", 0600, ModeRule::exact));
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(entries(), 1u);
}

TEST_F(AtomicFileTest, ReplacesASymbolicLinkWithoutWritingThroughIt) {
  fs::path elsewhere = dir_ / "elsewhere";
  std::ofstream(elsewhere) << "keep";
  fs::path target = dir_ / "link";
  fs::create_symlink(elsewhere, target);
  ASSERT_FALSE(write_file_atomically(target, "new"));
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(read(target), "new");
  EXPECT_EQ(read(elsewhere), "keep");
}

TEST_F(AtomicFileTest, FailureLeavesNothingBehind) {
  EXPECT_TRUE(write_file_atomically(dir_ / "missing" / "file", "x"));
  fs::create_directory(dir_ / "occupied");
  EXPECT_TRUE(write_file_atomically(dir_ / "occupied", "x"));
  EXPECT_TRUE(fs::is_directory(dir_ / "occupied"));
  EXPECT_EQ(entries(), 1u);
}

TEST_F(AtomicFileTest, LockedReplaceSetsExactlyTheModeAndRemovesAStaleTemporary) {
  const fs::path target = dir_ / "secret";
  const fs::path temporary = dir_ / "secret.tmp";
  std::ofstream(temporary) << "left by a crashed writer";
  ::chmod(temporary.c_str(), 0644);
  std::ofstream(target) << "old";

  mode_t previous = ::umask(0277);  // would leave 0400 of a plain 0600 creation
  std::optional<ReplaceFailure> failure = replace_locked_file(target, temporary, "new", 0600);
  ::umask(previous);

  EXPECT_FALSE(failure);
  EXPECT_EQ(read(target), "new");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_FALSE(fs::exists(temporary));
}

TEST_F(AtomicFileTest, LockedReplaceRemovesAStaleLinkWithoutFollowingIt) {
  const fs::path elsewhere = dir_ / "elsewhere";
  std::ofstream(elsewhere) << "untouched";
  fs::create_symlink(elsewhere, dir_ / "secret.tmp");
  EXPECT_FALSE(replace_locked_file(dir_ / "secret", dir_ / "secret.tmp", "new", 0600));
  EXPECT_EQ(read(elsewhere), "untouched");
  EXPECT_EQ(read(dir_ / "secret"), "new");
}

TEST_F(AtomicFileTest, LockedReplaceReportsTheFailingStepAndLeavesNoTemporary) {
  std::optional<ReplaceFailure> no_directory =
      replace_locked_file(dir_ / "missing" / "secret", dir_ / "missing" / "secret.tmp", "x", 0600);
  ASSERT_TRUE(no_directory);
  EXPECT_EQ(no_directory->step, ReplaceStep::Write);
  EXPECT_EQ(no_directory->error, std::errc::no_such_file_or_directory);

  // A non-empty directory cannot be renamed over.
  fs::create_directories(dir_ / "occupied" / "inside");
  std::optional<ReplaceFailure> occupied = replace_locked_file(dir_ / "occupied", dir_ / "occupied.tmp", "x", 0600);
  ASSERT_TRUE(occupied);
  EXPECT_EQ(occupied->step, ReplaceStep::Rename);
  EXPECT_FALSE(fs::exists(dir_ / "occupied.tmp"));
}

// The name of a temporary tells the file it replaces and its writer; no other name does.
TEST(TemporaryOrigin, ReadsTheWritersTemporaryNamesOnly) {
  struct Case {
    std::string_view name;
    std::optional<std::string_view> target;
    std::uint32_t pid;
  };
  const Case cases[] = {
      {".k.pid.tmp-4242-17", "k.pid", 4242},
      {".a.tmp-b.tmp-1-0", "a.tmp-b", 1},
      {".x.tmp-2147483647-999999999", "x", 2147483647},
      {"..hidden.tmp-5-5", ".hidden", 5},
      {"..tmp-5-5", std::nullopt, 0},
      {".x.tmp-2147483648-1", std::nullopt, 0},  // beyond any pid
      {".x.tmp-0-1", std::nullopt, 0},
      {".x.tmp-01-1", std::nullopt, 0},
      {".x.tmp-1-01", std::nullopt, 0},
      {".x.tmp-1-1000000000", std::nullopt, 0},
      {".x.tmp-1-", std::nullopt, 0},
      {".x.tmp--1", std::nullopt, 0},
      {".x.tmp-1", std::nullopt, 0},
      {".x.tmp-+1-1", std::nullopt, 0},
      {".x.tmp-1-1-1", std::nullopt, 0},
      {".x.tmp-1-1 ", std::nullopt, 0},
      {"x.tmp-1-1", std::nullopt, 0},  // not hidden
      {".tmp-1-1", std::nullopt, 0},   // no target name
      {"", std::nullopt, 0},
  };
  for (const Case& c : cases) {
    std::optional<TemporaryOrigin> origin = temporary_origin(c.name);
    ASSERT_EQ(origin.has_value(), c.target.has_value()) << c.name;
    if (!origin) continue;
    EXPECT_EQ(origin->target_name, *c.target) << c.name;
    EXPECT_EQ(origin->writer_pid, c.pid) << c.name;
  }
}

}  // namespace
}  // namespace vantrel::runtime
