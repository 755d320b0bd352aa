#include "runtime/atomic_file.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace vantrel::runtime {
namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vantrel-atomic-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    previous_umask_ = ::umask(022);
  }
  void TearDown() override {
    ::umask(previous_umask_);
    fs::remove_all(dir_);
  }

  static std::string read(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static mode_t mode_of(const fs::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 0777;
  }
  size_t entries() const { return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), {})); }

  fs::path dir_;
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

}  // namespace
}  // namespace vantrel::runtime
