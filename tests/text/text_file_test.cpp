/*
 * Checks reading small files under restrictions on file type, size, owner, final symbolic link and
 * encoding. A read returns one result holding either the content or a failure kind with a message,
 * and the tests compare both with real files, pipes, sockets and /proc entries. Fixtures live in a
 * TempDir that is removed when the test ends. `read_utf8_file` is tested as the same read with an
 * encoding check added.
 */
#include "text/text_file.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "support/temp_env.hpp"

namespace vantrel::text {
namespace {

namespace fs = std::filesystem;
using vantrel::testing::TempDir;

// A Unix socket bound at `path` for as long as the object lives.
class BoundSocket {
 public:
  // Binding creates the socket file at `path`. The address starts zeroed and at most its size
  // minus one is copied, so the path stays NUL-terminated; a longer path would be cut. The result
  // is checked with EXPECT because a fatal assertion cannot be used in a constructor.
  explicit BoundSocket(const fs::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.native().copy(address.sun_path, sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  // Closing does not remove the socket file; that is left to the directory around it.
  ~BoundSocket() { ::close(fd_); }

 private:
  int fd_;
};

TEST(ReadRegularFile, ReadsASmallFileWithItsOwnerAndMode) {
  TempDir dir;
  fs::path file = dir.write_file("config.yml", "org: acme\n");
  // Set explicitly, because the mode of a newly created file depends on the umask.
  fs::permissions(file, fs::perms(0640));
  FileRead read = read_regular_file(file);
  ASSERT_TRUE(read.content) << read.message;
  EXPECT_EQ(*read.content, "org: acme\n");
  EXPECT_EQ(read.failure, FileReadFailure::none);
  EXPECT_EQ(read.owner, ::geteuid());
  EXPECT_EQ(read.mode, 0640u);
}

// Everything a cloned repository can put where a small file is expected. None of these may block,
// read without end or be opened as a device; each is refused with its reason.
TEST(ReadRegularFile, RefusesWhatIsNotARegularFileWithoutOpeningOrWaitingOnIt) {
  TempDir dir;
  // Opening a FIFO for reading normally blocks until a writer appears, and this one never gets a
  // writer.
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir.path() / "directory");
  // Declared after `dir`, so it is closed before the directory is removed.
  BoundSocket socket(dir.path() / "socket");
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);  // what /dev/stdin is under a shell pipeline: open, silent
  const fs::path targets[] = {"/dev/zero",
                              "/dev/null",
                              "/proc/self/fd/" + std::to_string(pipe_ends[0]),
                              dir.path() / "fifo",
                              dir.path() / "directory",
                              dir.path() / "socket"};
  for (const fs::path& target : targets) {
    fs::path link = dir.path() / "link";
    // Removes the link of the previous round, not what it points to; creating the new one would
    // otherwise fail.
    fs::remove(link);
    fs::create_symlink(target, link);
    // Every target is tried through the link and directly. The message must name the path the
    // caller gave, not the one it resolves to.
    for (const fs::path& path : {link, target}) {
      FileRead read = read_regular_file(path);
      EXPECT_FALSE(read.content) << path;
      EXPECT_EQ(read.failure, FileReadFailure::not_regular) << path;
      EXPECT_EQ(read.message, "path " + path.string() + " is not a regular file; refusing to use");
    }
  }
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
}

TEST(ReadRegularFile, ReportsAMissingFileAsMissing) {
  TempDir dir;
  // A missing parent directory counts as missing in the same way as a missing file.
  for (const fs::path& path : {dir.path() / "absent", dir.path() / "no" / "such" / "file"}) {
    FileRead read = read_regular_file(path);
    EXPECT_FALSE(read.content);
    EXPECT_TRUE(read.missing()) << path;
    EXPECT_EQ(read.error, std::errc::no_such_file_or_directory);
  }
  // The link exists but its target does not. With links followed, that is a missing file, not a
  // refused link.
  fs::create_symlink(dir.path() / "absent", dir.path() / "dangling");
  EXPECT_TRUE(read_regular_file(dir.path() / "dangling").missing());
}

TEST(ReadRegularFile, FollowsOrRefusesAFinalLinkAsAsked) {
  TempDir dir;
  fs::path file = dir.write_file("real", "content");
  fs::create_symlink(file, dir.path() / "link");
  EXPECT_EQ(read_regular_file(dir.path() / "link").content, "content");

  // The same link that was just followed is now refused, with a failure of its own kind, so
  // callers can tell it from a file that is not regular.
  FileRead refused = read_regular_file(dir.path() / "link", {.final_link = FinalLink::refuse});
  EXPECT_FALSE(refused.content);
  EXPECT_EQ(refused.failure, FileReadFailure::symbolic_link);
  EXPECT_EQ(refused.message, "path " + (dir.path() / "link").string() + " is a symlink; refusing to follow");
  // Only the last component is judged: a linked directory on the way is the caller's business.
  fs::create_directory_symlink(dir.path(), dir.path() / "linked-dir");
  EXPECT_EQ(read_regular_file(dir.path() / "linked-dir" / "real", {.final_link = FinalLink::refuse}).content,
            "content");
}

TEST(ReadRegularFile, StopsAtTheCap) {
  TempDir dir;
  struct Case {
    std::size_t size;
    std::size_t cap;
    bool fits;
  };
  // A file of exactly the cap fits and one byte more does not. SIZE_MAX and SIZE_MAX - 1 are there
  // for arithmetic near the limit: cap + 1 would wrap to 0 for the first.
  const Case cases[] = {
      {0, 16, true},
      {16, 16, true},
      {17, 16, false},
      {default_file_read_cap, default_file_read_cap, true},
      {default_file_read_cap + 1, default_file_read_cap, false},
      // No cap at all: the whole file, over several reads, never an empty "success".
      {100000, SIZE_MAX, true},
      {100000, SIZE_MAX - 1, true},
      {0, SIZE_MAX, true},
  };
  for (const Case& c : cases) {
    fs::path file = dir.write_file("file", std::string(c.size, 'x'));
    FileRead read = read_regular_file(file, {.max_bytes = c.cap});
    // Fatal, because the branch below dereferences the content.
    ASSERT_EQ(read.content.has_value(), c.fits) << c.size << " of " << c.cap;
    if (c.fits) {
      EXPECT_EQ(read.content->size(), c.size);
    } else {
      EXPECT_EQ(read.failure, FileReadFailure::too_large);
      EXPECT_EQ(read.error, std::errc::file_too_large);
    }
  }
  // No options are given, so the default cap applies, which the message states as 1 MiB.
  FileRead huge = read_regular_file(dir.write_file("big", std::string(default_file_read_cap + 1, 'x')));
  EXPECT_EQ(huge.message, "file " + (dir.path() / "big").string() + " is larger than 1 MiB; refusing to use");

  // A sparse file of a terabyte is refused by its size, without a byte read.
  fs::path sparse = dir.path() / "sparse";
  // Extending the file leaves a hole that takes no disk space. The shift needs a 64-bit operand,
  // since shifting an int by 40 is undefined.
  fs::resize_file(dir.write_file("sparse", ""), std::uintmax_t{1} << 40);
  EXPECT_EQ(read_regular_file(sparse).failure, FileReadFailure::too_large);
}

// Files under /proc say they are empty and still have content: the cap is kept while reading.
TEST(ReadRegularFile, KeepsTheCapForFilesThatUnderstateTheirSize) {
  FileRead whole = read_regular_file("/proc/self/status");
  ASSERT_TRUE(whole.content) << whole.message;
  EXPECT_NE(whole.content->find("Pid:"), std::string::npos);
  // The reported size of 0 would pass a check made before reading, so the refusal has to come from
  // counting the bytes read.
  EXPECT_EQ(read_regular_file("/proc/self/status", {.max_bytes = 8}).failure, FileReadFailure::too_large);
  FileRead uncapped = read_regular_file("/proc/self/status", {.max_bytes = SIZE_MAX});
  ASSERT_TRUE(uncapped.content) << uncapped.message;
  EXPECT_NE(uncapped.content->find("Pid:"), std::string::npos);
}

TEST(ReadRegularFile, RefusesAFileOfAnotherOwnerWhenTheOwnerIsNamed) {
  TempDir dir;
  fs::path file = dir.write_file("file", "x");
  EXPECT_EQ(read_regular_file(file, {.owner = ::geteuid()}).content, "x");
  // The test's own file belongs to the effective user, so asking for the next uid makes it foreign
  // without a second account or root rights.
  FileRead foreign = read_regular_file(file, {.owner = ::geteuid() + 1});
  EXPECT_FALSE(foreign.content);
  EXPECT_EQ(foreign.failure, FileReadFailure::foreign_owner);
  EXPECT_EQ(foreign.message, "file " + file.string() + " owned by uid " + std::to_string(::geteuid()) + " (expected " +
                                 std::to_string(::geteuid() + 1) + "); refusing to use");
}

TEST(ReadUtf8File, RefusesInvalidUtf8ThatTheByteReadKeeps) {
  TempDir dir;
  // The byte 0xff never occurs in valid UTF-8. The space after it also ends the hex escape, which
  // would otherwise take in the "b".
  fs::path file = dir.write_file("file", "bad\xff byte");
  EXPECT_EQ(read_regular_file(file).content, "bad\xff byte");
  FileRead text = read_utf8_file(file);
  EXPECT_FALSE(text.content);
  EXPECT_EQ(text.failure, FileReadFailure::not_utf8);
  EXPECT_EQ(text.message, "stream did not contain valid UTF-8");
  EXPECT_EQ(read_utf8_file(dir.write_file("good", "caf\xc3\xa9")).content, "caf\xc3\xa9");
  // Failures of the underlying read come through unchanged, so a missing file is still reported as
  // missing.
  EXPECT_TRUE(read_utf8_file(dir.path() / "absent").missing());
}

}  // namespace
}  // namespace vantrel::text
