/*
 * Runs the transcript opener against a throwaway home directory and checks what it reads, what it
 * refuses and the exact message of each refusal. Each test lays out files, links or a FIFO below
 * the temporary directory, then calls the reader with a lookup that returns the temporary home.
 * Access is judged on the resolved path and on the kind of file, so the cases move links and
 * non-files around while the names stay plausible.
 */
#include "session/transcript_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <string>

#include "session/agent_files.hpp"
#include "support/files.hpp"
#include "support/temp_env.hpp"

namespace vantrel::session {
namespace {

namespace fs = std::filesystem;

// Member order matters: the paths are built from dir, so dir has to be declared first. The lookup
// captures this and returns the home as it stands when called.
struct TranscriptOpener : ::testing::Test {
  testing::TempDir dir{"vantrel-opener"};
  fs::path home = dir.path() / "home";
  fs::path projects = home / ".claude/projects";
  fs::path outside = dir.path() / "outside";
  HomeLookup lookup = [this] { return std::optional<fs::path>(home); };

  void SetUp() override {
    fs::create_directories(projects / "p");
    testing::write_file(outside / "id_rsa", "PRIVATE\n");
  }
  Result<std::string> read(const fs::path& path, std::uint64_t cap = agent_transcript_size_limit) {
    return read_transcript(path, cap, lookup);
  }
};

TEST_F(TranscriptOpener, ReadsACheckedTranscript) {
  const fs::path path = projects / "p/a.jsonl";
  testing::write_file(path, "{\"type\":\"user\"}\n");
  Result<std::string> lines = read(path);
  ASSERT_TRUE(lines) << lines.error().message();
  EXPECT_EQ(lines.value(), "{\"type\":\"user\"}\n");
  Result<OpenTranscript> opened = open_transcript(path, std::nullopt, lookup);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened.value().real_path, fs::canonical(path));
  // The line is 15 characters of JSON plus the newline, so 16 bytes.
  EXPECT_EQ(opened.value().size, 16u);
}

// The hook reported a good path; by the time the reader opens it the file has been replaced.
TEST_F(TranscriptOpener, AFileSwappedForALinkAfterTheCheckIsRefused) {
  const fs::path path = projects / "p/a.jsonl";
  testing::write_file(path, "{}\n");
  ASSERT_TRUE(validate_agent_transcript_path(path.string(), lookup));
  // The link takes over the very name that was validated, so the earlier success must not carry
  // over to the read.
  fs::remove(path);
  fs::create_symlink(outside / "id_rsa", path);
  Result<std::string> lines = read(path);
  ASSERT_FALSE(lines);
  EXPECT_EQ(lines.error().message(), "path " + path.string() + " is a symlink; refusing to follow");
}

TEST_F(TranscriptOpener, RefusesWhatIsNotATranscriptFile) {
  const fs::path fifo = projects / "p/fifo.jsonl";
  // Nothing ever writes to this FIFO, so an opener that waited for a writer would hang here
  // instead of failing.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(projects / "p/dir.jsonl");
  // The link is a parent directory this time, and b.jsonl itself is a regular file. The refusal
  // therefore names the resolved location under outside, not the path that was asked for.
  fs::create_directory_symlink(outside, projects / "linked");
  testing::write_file(outside / "b.jsonl", "{}\n");
  testing::write_file(projects / "p/a.txt", "{}\n");
  const std::string must_be_under =
      "transcript path rejected (must be under ~/.claude/projects/ and end with .jsonl): ";

  struct Case {
    fs::path path;
    std::string message;
  };
  const Case cases[] = {
      {fifo, "transcript " + fifo.string() + " is not a regular file; refusing to read"},
      {projects / "p/dir.jsonl",
       "transcript " + (projects / "p/dir.jsonl").string() + " is not a regular file; refusing to read"},
      {projects / "linked/b.jsonl", must_be_under + fs::canonical(outside / "b.jsonl").string()},
      {projects / "p/a.txt", must_be_under + fs::canonical(projects / "p/a.txt").string()},
      {projects / "p/none.jsonl",
       "transcript path not found: " + (projects / "p/none.jsonl").string() + " (No such file or directory)"},
      {fs::path("/dev/null"), "transcript /dev/null is not a regular file; refusing to read"},
  };
  for (const Case& c : cases) {
    Result<std::string> lines = read(c.path);
    ASSERT_FALSE(lines) << c.path;
    EXPECT_EQ(lines.error().message(), c.message) << c.path;
  }
}

// The cap is inclusive: 101 bytes pass with a cap of 101 and fail with a cap of 100.
TEST_F(TranscriptOpener, KeepsToTheCap) {
  const fs::path path = projects / "p/big.jsonl";
  testing::write_file(path, std::string(101, 'x'));
  EXPECT_TRUE(read(path, 101));
  Result<std::string> over = read(path, 100);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "transcript file too large (101 bytes, max 100 bytes): " + path.string());
}

TEST_F(TranscriptOpener, ALinkedProjectsRootIsFollowed) {
  // ~/.claude/projects itself a link (a home on another disk): the real path lies under the
  // resolved root, so the transcript is read.
  testing::TempDir other{"vantrel-other-disk"};
  // SetUp already made projects as a real directory, and a symlink cannot be created over an
  // existing entry.
  fs::remove_all(projects);
  fs::create_directories(other.path() / "p");
  fs::create_directory_symlink(other.path(), projects);
  testing::write_file(projects / "p/a.jsonl", "{}\n");
  EXPECT_TRUE(read(projects / "p/a.jsonl"));
}

}  // namespace
}  // namespace vantrel::session
