/*
 * Exercises the file checks in two layers: open_nofollow yields a descriptor that
 * check_owned_regular_file and read_open_file then work on, while read_owned_file gives the same
 * refusals in one call. Results have three outcomes: an error for a refused path, success with an
 * empty optional for a missing one, and success with a value. Tests therefore check the Result
 * before looking into the optional. Each test works in its own TempDir, and exact messages are
 * compared so that a refusal for the wrong reason fails.
 */
#include "runtime/owned_file.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/files.hpp"
#include "support/temp_env.hpp"

namespace vantrel::runtime {
namespace {

namespace fs = std::filesystem;
using vantrel::testing::TempDir;
using vantrel::testing::write_file;

TEST(OpenNofollow, RefusesALinkAndReportsAMissingFileAsAbsent) {
  TempDir dir;
  write_file(dir.path() / "real.json", "[]");
  fs::create_symlink(dir.path() / "real.json", dir.path() / "link.json");

  Result<std::optional<UniqueFd>> link = open_nofollow(dir.path() / "link.json");
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().message(),
            fmt::format("path {} is a symlink; refusing to follow", (dir.path() / "link.json").string()));

  Result<std::optional<UniqueFd>> missing = open_nofollow(dir.path() / "absent.json");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing.value().has_value());

  Result<std::optional<UniqueFd>> real = open_nofollow(dir.path() / "real.json");
  ASSERT_TRUE(real && real.value());
  // The file holds two bytes and the cap is 1, so this read stops at the cap and returns a prefix;
  // read_owned_file treats the same excess as an error.
  Result<std::string> content = read_open_file(real.value()->get(), 1);
  EXPECT_EQ(content.value(), "[");
}

TEST(CheckOwnedRegularFile, GivesTheModeOfTheUsersFileAndRefusesOthers) {
  TempDir dir;
  fs::path file = dir.path() / "registry.json";
  write_file(file, "[]");
  // Set explicitly so that the umask in force when the file was created cannot change the expected
  // mode.
  fs::permissions(file, static_cast<fs::perms>(0644));
  auto opened = open_nofollow(file);
  ASSERT_TRUE(opened && opened.value());
  int fd = opened.value()->get();

  Result<mode_t> mode = check_owned_regular_file(fd, file);
  ASSERT_TRUE(mode);
  // Only the permission bits come back: a raw st_mode would also carry the file type and not equal
  // 0644.
  EXPECT_EQ(mode.value(), 0644u);

  // Changing the expected uid instead of the file's owner makes the file foreign without chown,
  // which would need privileges.
  uid_t someone_else = ::geteuid() + 1;
  Result<mode_t> foreign = check_owned_regular_file(fd, file, someone_else);
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().message(), fmt::format("file {} owned by uid {} (expected {}); refusing to use",
                                                   file.string(), ::geteuid(), someone_else));

  // A directory opens successfully here, so it is the check on the descriptor that has to turn it
  // away.
  auto directory = open_nofollow(dir.path());
  ASSERT_TRUE(directory && directory.value());
  Result<mode_t> not_regular = check_owned_regular_file(directory.value()->get(), dir.path());
  ASSERT_FALSE(not_regular);
  EXPECT_EQ(not_regular.error().message(),
            fmt::format("path {} is not a regular file; refusing to use", dir.path().string()));
}

// A FIFO planted where a file is expected neither hangs the open nor passes as a file.
TEST(CheckOwnedRegularFile, RefusesAFifoWithoutWaitingForAWriter) {
  TempDir dir;
  fs::path fifo = dir.path() / "registry.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto opened = open_nofollow(fifo);
  // A plain blocking read-only open of a FIFO waits for a writer, and none ever comes here, so
  // getting past this line already proves half of the test.
  ASSERT_TRUE(opened && opened.value());
  Result<mode_t> checked = check_owned_regular_file(opened.value()->get(), fifo);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message(), fmt::format("path {} is not a regular file; refusing to use", fifo.string()));
}

TEST(ReadOwnedFile, ReadsTheUsersFileAndRefusesEverythingElseWithItsReason) {
  TempDir dir;
  fs::path file = dir.path() / "registry.json";
  write_file(file, "[]");
  fs::permissions(file, static_cast<fs::perms>(0640));
  Result<std::optional<OwnedFile>> read = read_owned_file(file, 64);
  // The streamed text tells the two failures apart: a successful Result with an empty optional
  // prints "absent", and error() is read only when there is an error.
  ASSERT_TRUE(read && read.value()) << (read ? "absent" : read.error().message());
  EXPECT_EQ(read.value()->content, "[]");
  EXPECT_EQ(read.value()->mode, 0640u);

  Result<std::optional<OwnedFile>> missing = read_owned_file(dir.path() / "absent.json", 64);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing.value());

  fs::create_symlink(file, dir.path() / "link.json");
  ASSERT_EQ(::mkfifo((dir.path() / "fifo.json").c_str(), 0600), 0);
  struct Case {
    fs::path path;
    std::size_t cap;
    uid_t owner;
    std::string message;
  };
  // Each row breaks one condition and keeps the others valid, so its message can come from only
  // one check. In the last row the content "[]" is 2 bytes against a cap of 1, while the same file
  // passed above with a cap of 64.
  const Case cases[] = {
      {dir.path() / "link.json", 64, ::geteuid(),
       fmt::format("path {} is a symlink; refusing to follow", (dir.path() / "link.json").string())},
      {dir.path() / "fifo.json", 64, ::geteuid(),
       fmt::format("path {} is not a regular file; refusing to use", (dir.path() / "fifo.json").string())},
      {file, 64, ::geteuid() + 1,
       fmt::format("file {} owned by uid {} (expected {}); refusing to use", file.string(), ::geteuid(),
                   ::geteuid() + 1)},
      {file, 1, ::geteuid(), fmt::format("file {} is larger than 1 byte; refusing to use", file.string())},
  };
  for (const Case& c : cases) {
    Result<std::optional<OwnedFile>> refused = read_owned_file(c.path, c.cap, c.owner);
    // The expected message is printed on failure to identify the row, since every row shares this
    // line.
    ASSERT_FALSE(refused) << c.message;
    EXPECT_EQ(refused.error().message(), c.message);
  }
}

}  // namespace
}  // namespace vantrel::runtime
