/*
 * Tests the debug log from its creation to its records: the dated file name, the header, the line
 * format, the link to the latest log and the ignore file beside them. Most tests build their own
 * DebugLog in a temporary directory with a fixed clock, so names and times can be compared
 * exactly. init() has to come before log(), because it decides whether the log is on and opens the
 * file. Several tests put links or files in the way and check that nothing is written through
 * them. The last one uses the process-wide log, which runs on the real clock.
 */
#include "output/debug_log.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "output/local_ignore.hpp"
#include "output/log_test_support.hpp"
#include "support/scoped_cwd.hpp"

namespace vantrel::output {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::fixed_time;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using testing::read_lines;

// The log directory is only named here, not created, so a test can check that it was made, or put
// a file or a link in its place before init() runs.
class DebugLogTest : public testing::LogDirTest {
 protected:
  fs::path log_dir() const { return root_ / ".vantrel"; }
  Clock clock_at(TimePoint time) {
    return [time] { return time; };
  }
};

TEST_F(DebugLogTest, DisabledLogCreatesNothingAndWritesNothing) {
  DebugLog log(log_dir(), clock_at(fixed_time()));
  log.init(false);
  log.log("API", "not written");
  EXPECT_FALSE(log.enabled());
  // With the switch off not even the directory appears, so a run without debugging leaves no trace
  // in the project.
  EXPECT_FALSE(fs::exists(log_dir()));
  EXPECT_EQ(log.file_path(), std::nullopt);
}

TEST_F(DebugLogTest, WritesHeaderAndRecordsInTheLineFormat) {
  DebugLog log(log_dir(), clock_at(fixed_time()));
  log.init(true);
  log.log("API", "GET /api/v1/organizations");
  log.log("HOOK:SessionStart", "two\nlines");

  const fs::path file = log_dir() / "debug-2025-03-04-091502.log";
  ASSERT_EQ(log.file_path(), file.string());
  const std::string rule(80, '=');
  // The header takes four lines, which other tests here skip by starting at index 4. A record is
  // written as given: the newline in "two\nlines" is kept and the second half has no time or tag,
  // so a reader can't take each line for a record.
  EXPECT_THAT(
      read_lines(file),
      ElementsAre("[09:15:02.047] [DEBUG] " + rule,
                  "[09:15:02.047] [DEBUG] vantrel debug session started at 2025-03-04 09:15:02",
                  "[09:15:02.047] [DEBUG] Log file: " + file.string(), "[09:15:02.047] [DEBUG] " + rule,
                  "[09:15:02.047] [API] GET /api/v1/organizations", "[09:15:02.047] [HOOK:SessionStart] two", "lines"));
}

TEST_F(DebugLogTest, DefaultPathIsRelativeToTheWorkingDirectory) {
  DebugLog log(".vantrel", clock_at(fixed_time()));
  {
    // The directory is changed only for init(). The path is reported just as it was built,
    // relative, even after the working directory is restored.
    vantrel::testing::ScopedCwd cwd(root_);
    log.init(true);
  }
  EXPECT_EQ(log.file_path(), ".vantrel/debug-2025-03-04-091502.log");
}

TEST_F(DebugLogTest, FileIsPrivateAndLatestLinkPointsAtItsBareName) {
  DebugLog log(log_dir(), clock_at(fixed_time()));
  log.init(true);
  struct stat info {};
  ASSERT_EQ(stat((log_dir() / "debug-2025-03-04-091502.log").c_str(), &info), 0);
  // The mask leaves only the permission bits; 0600 lets the owner read and write, and nobody else.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The link holds the bare file name, which resolves beside the link itself, so it doesn't depend
  // on the working directory.
  EXPECT_EQ(fs::read_symlink(log_dir() / "debug-latest.log"), "debug-2025-03-04-091502.log");
}

TEST_F(DebugLogTest, LaterRunLeavesBothFilesAndMovesTheLatestLink) {
  DebugLog first(log_dir(), clock_at(fixed_time()));
  first.init(true);
  // Adding 61 seconds turns 09:15:02 into 09:16:03, so both the minute and the second in the file
  // name change.
  DebugLog second(log_dir(), clock_at(fixed_time() + std::chrono::seconds(61)));
  second.init(true);
  EXPECT_TRUE(fs::exists(log_dir() / "debug-2025-03-04-091502.log"));
  EXPECT_TRUE(fs::exists(log_dir() / "debug-2025-03-04-091603.log"));
  EXPECT_EQ(fs::read_symlink(log_dir() / "debug-latest.log"), "debug-2025-03-04-091603.log");
}

TEST_F(DebugLogTest, RunInTheSameSecondGetsItsOwnFile) {
  DebugLog first(log_dir(), clock_at(fixed_time()));
  first.init(true);
  first.log("API", "from the first run");
  // The clock gives the same second, so the plain name is already taken and the second log adds
  // "-2" instead of appending to or emptying the first. The first log is still open at this point.
  DebugLog second(log_dir(), clock_at(fixed_time()));
  second.init(true);
  second.log("API", "from the second run");

  const fs::path first_file = log_dir() / "debug-2025-03-04-091502.log";
  const fs::path second_file = log_dir() / "debug-2025-03-04-091502-2.log";
  EXPECT_EQ(second.file_path(), second_file.string());
  EXPECT_THAT(testing::read_file(first_file), HasSubstr("from the first run"));
  EXPECT_THAT(testing::read_file(first_file), ::testing::Not(HasSubstr("from the second run")));
  EXPECT_THAT(testing::read_file(second_file), HasSubstr("from the second run"));
  EXPECT_EQ(fs::read_symlink(log_dir() / "debug-latest.log"), "debug-2025-03-04-091502-2.log");
}

TEST_F(DebugLogTest, NeverWritesThroughASymlinkAtTheLogName) {
  fs::create_directories(log_dir());
  const fs::path victim = root_ / "victim.txt";
  { std::ofstream(victim) << "precious\n"; }
  // A link at the expected name counts as taken, like a file would. The log moves on to "-2" and
  // the file behind the link keeps its content.
  fs::create_symlink(victim, log_dir() / "debug-2025-03-04-091502.log");

  DebugLog log(log_dir(), clock_at(fixed_time()));
  log.init(true);
  log.log("API", "secret session detail");
  EXPECT_EQ(testing::read_file(victim), "precious\n");
  EXPECT_EQ(log.file_path(), (log_dir() / "debug-2025-03-04-091502-2.log").string());
}

// The directory's own `.gitignore` keeps the logs out of the repository's commits. One that is
// there, a file or a link, is kept as it is and never followed.
TEST_F(DebugLogTest, TheLogDirectoryIgnoresItsLogs) {
  {
    DebugLog log(log_dir(), clock_at(fixed_time()));
    // The test opens three logs on one directory, at 0, 61 and 122 seconds, so each gets a plain
    // name of its own and only the ignore file varies between the rounds.
    log.init(true);
  }
  EXPECT_EQ(testing::read_file(log_dir() / ".gitignore"), kLocalIgnoreRules);

  testing::write_file(log_dir() / ".gitignore", "mine\n");
  {
    DebugLog log(log_dir(), clock_at(fixed_time() + std::chrono::seconds(61)));
    log.init(true);
  }
  EXPECT_EQ(testing::read_file(log_dir() / ".gitignore"), "mine\n");

  fs::remove(log_dir() / ".gitignore");
  const fs::path target = root_ / "elsewhere-rules";
  // The link's target does not exist. Opening it for writing would create the target, so its
  // absence at the end shows that the link was not followed.
  fs::create_symlink(target, log_dir() / ".gitignore");
  {
    DebugLog log(log_dir(), clock_at(fixed_time() + std::chrono::seconds(122)));
    log.init(true);
    // The log itself must still open; otherwise the checks below would pass just because nothing
    // ran.
    ASSERT_TRUE(log.file_path());
  }
  EXPECT_TRUE(fs::is_symlink(log_dir() / ".gitignore"));
  EXPECT_FALSE(fs::exists(target));
}

// A repository that commits `.vantrel` as a link gets no log written through it, and nothing in
// the directory it names is removed (not even a file called debug-latest.log).
TEST_F(DebugLogTest, NeverWritesThroughALinkedDirectory) {
  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directories(elsewhere);
  { std::ofstream(elsewhere / "debug-latest.log") << "someone else's\n"; }
  // Here the directory itself is the link, so creating it would seem to succeed. The log has to
  // look at the link and not at what it points to.
  fs::create_directory_symlink(elsewhere, log_dir());

  DebugLog log(log_dir(), clock_at(fixed_time()));
  ::testing::internal::CaptureStderr();
  log.init(true);
  log.log("API", "secret session detail");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Warning: Could not create " + log_dir().string() +
                " directory: it is a symbolic link; refusing to write through it\n");
  EXPECT_EQ(log.file_path(), std::nullopt);
  // One entry means that no log, no ignore file and no link was added to the directory behind the
  // link.
  EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), {}), 1);
  EXPECT_EQ(testing::read_file(elsewhere / "debug-latest.log"), "someone else's\n");
}

TEST_F(DebugLogTest, UncreatableDirectoryWarnsOnceAndKeepsRunning) {
  // A directory can't be made below a regular file, whoever runs the test, so the failure doesn't
  // depend on permissions.
  const fs::path blocker = root_ / "blocker";
  { std::ofstream(blocker) << "a file where the directory should be\n"; }
  DebugLog log(blocker / ".vantrel", clock_at(fixed_time()));

  ::testing::internal::CaptureStderr();
  log.init(true);
  log.log("API", "dropped");
  std::string warnings = ::testing::internal::GetCapturedStderr();

  EXPECT_THAT(warnings, MatchesRegex("Warning: Could not create .*/blocker/\\.vantrel directory: .+\n"));
  // The log stays enabled although it has no file, so enabled() alone doesn't tell that records
  // are being kept; file_path() does.
  EXPECT_TRUE(log.enabled());
  EXPECT_EQ(log.file_path(), std::nullopt);
}

TEST_F(DebugLogTest, ConcurrentRecordsNeverShareALine) {
  DebugLog log(log_dir(), clock_at(fixed_time()));
  log.init(true);
  constexpr int kThreads = 4;
  constexpr int kRecords = 200;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is copied because the loop changes it while the threads run. `log` is shared by
    // reference, and the joins below keep it alive long enough and finish the writing before the
    // file is read.
    writers.emplace_back([&log, t] {
      for (int i = 0; i < kRecords; ++i)
        log.log("SYNC", fmt::format("writer {} record {} {}", t, i, std::string(100, 'x')));
    });
  }
  for (auto& writer : writers) writer.join();

  auto lines = read_lines(log_dir() / "debug-2025-03-04-091502.log");
  // Four header lines and 4 * 200 records make 804 lines; a lost record or a split one changes the
  // count.
  ASSERT_EQ(lines.size(), 4u + kThreads * kRecords);
  for (std::size_t i = 4; i < lines.size(); ++i) {
    // The pattern has to match the whole line, so two records run together, or one cut short, fail
    // even when the count is right.
    EXPECT_THAT(lines[i], MatchesRegex("\\[09:15:02\\.047\\] \\[SYNC\\] writer [0-3] record [0-9]+ x{100}"));
  }
}

// The process-wide log, its wrappers and the short forms, in one run since the switch is
// set once per process.
TEST_F(DebugLogTest, ProcessLogWrappersUseTheirTagsAndTemplates) {
  // These checks must come before init(), and they rely on no earlier test in the process having
  // turned the process-wide log on.
  EXPECT_FALSE(is_debug_enabled());
  EXPECT_EQ(debug_logger::log_file_path(), std::nullopt);

  {
    // The process log takes a path relative to the working directory, so init() runs inside the
    // temporary one. Later records still reach that file after the directory is restored, which is
    // why it is read below through `root_`.
    vantrel::testing::ScopedCwd cwd(root_);
    debug_logger::init(true);
  }
  ASSERT_TRUE(is_debug_enabled());
  auto path = debug_logger::log_file_path();
  ASSERT_TRUE(path.has_value());
  EXPECT_THAT(*path, MatchesRegex("\\.vantrel/debug-[0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{6}\\.log"));

  debug_logger::log_error("API", "boom");
  debug_logger::log_paste(2048, 3);
  debug_logger::log_tui("key", "ctrl-c");
  debug_logger::log_input("focus", "sidebar");
  debug_logger::log_gateway("request", "POST /v1/messages");
  // Without arguments the text is written as it is, so braces in it are not read as format fields.
  // With arguments, as in the next call, it is a template.
  debug_log("SYNC", "literal {braces} stay");
  debug_log("SYNC", "{} events in {} ms", 12, 7);

  auto lines = read_lines(root_ / *path);
  ASSERT_EQ(lines.size(), 11u);
  std::vector<std::string> bodies;
  for (std::size_t i = 4; i < lines.size(); ++i) {
    ASSERT_THAT(lines[i], MatchesRegex("\\[[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}\\] .*"));
    // The time stamp, its brackets and the space after it take 15 characters: "[09:15:02.047] ".
    // The real clock makes them vary, so they are checked by pattern and cut off.
    bodies.push_back(lines[i].substr(15));
  }
  EXPECT_THAT(bodies, ElementsAre("[ERROR] [API] boom", "[INPUT] paste: 2048 bytes in 3 chunks", "[TUI] key: ctrl-c",
                                  "[INPUT] focus: sidebar", "[GATEWAY] request: POST /v1/messages",
                                  "[SYNC] literal {braces} stay", "[SYNC] 12 events in 7 ms"));
}

}  // namespace
}  // namespace vantrel::output
