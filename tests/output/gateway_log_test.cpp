/*
 * Tests the gateway's log file: how it is opened, named, announced and linked, and how old ones
 * are removed. open_gateway_log() takes the directory and a clock and gives an optional file,
 * empty when the directory can't be made. It prints a notice or a warning on stderr, so the tests
 * capture that stream around the call. The clean-up takes the current time as an argument and is
 * checked with files whose times are set by hand.
 */
#include "output/gateway_log.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "output/debug_log.hpp"
#include "output/log_test_support.hpp"

namespace vantrel::output {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::fixed_time;

class GatewayLogTest : public testing::LogDirTest {
 protected:
  fs::path logs_dir() const { return root_ / ".vantrel" / "logs"; }

  // Makes a file last changed `age` before fixed_time(). The time is cut to whole seconds, so the
  // 47 milliseconds are lost, which doesn't matter for ages counted in days. A failed ASSERT
  // leaves only this helper; the calling test goes on.
  void touch(const std::string& name, std::chrono::hours age) {
    fs::create_directories(logs_dir());
    fs::path path = logs_dir() / name;
    { std::ofstream(path) << "old\n"; }
    auto when = fixed_time() - age;
    auto since_epoch = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
    timespec times[2] = {{since_epoch, 0}, {since_epoch, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
};

TEST_F(GatewayLogTest, OpensAPrivateLogWithHeaderAndLatestLink) {
  ::testing::internal::CaptureStderr();
  auto file = open_gateway_log(logs_dir(), [] { return fixed_time(); });
  std::string announced = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(file.has_value());

  const fs::path expected = logs_dir() / "gateway-2025-03-04-091502.log";
  EXPECT_EQ(file->path(), expected);
  EXPECT_EQ(announced, "Gateway log: " + expected.string() + "\n");
  file->write("{\"record\":1}\n");
  // The two header lines are in the file before the first write(), and the record is added without
  // a time or tag.
  EXPECT_THAT(testing::read_lines(expected),
              ElementsAre("=== LLM Gateway Log Started 2025-03-04 09:15:02.047 +00:00 ===",
                          "Log file: " + expected.string(), "{\"record\":1}"));
  struct stat info {};
  ASSERT_EQ(stat(expected.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(fs::read_symlink(logs_dir() / "gateway-latest.log"), "gateway-2025-03-04-091502.log");
}

TEST_F(GatewayLogTest, SecondLogInTheSameSecondDoesNotClobberTheFirst) {
  ::testing::internal::CaptureStderr();
  auto first = open_gateway_log(logs_dir(), [] { return fixed_time(); });
  auto second = open_gateway_log(logs_dir(), [] { return fixed_time(); });
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(first && second);
  // The first log is written after the second was opened, which shows that its file was neither
  // replaced nor emptied.
  first->write("first\n");
  EXPECT_EQ(second->path(), logs_dir() / "gateway-2025-03-04-091502-2.log");
  EXPECT_EQ(testing::read_lines(first->path()).back(), "first");
  EXPECT_EQ(fs::read_symlink(logs_dir() / "gateway-latest.log"), "gateway-2025-03-04-091502-2.log");
}

TEST_F(GatewayLogTest, CleanUpRemovesOnlyGatewayLogsOlderThanSevenDays) {
  using std::chrono::hours;
  // Only this file has both the right name and the age. The next one is 6 days old, under the
  // limit of 7. The others are 8 days old but stay because of their names: no hyphen, the latest
  // link's name, another extension or another prefix.
  touch("gateway-old.log", hours(8 * 24));
  touch("gateway-recent.log", hours(6 * 24));
  touch("gateway.log", hours(8 * 24));
  touch("gateway-latest.log", hours(8 * 24));
  touch("gateway-old.txt", hours(8 * 24));
  touch("debug-old.log", hours(8 * 24));

  remove_old_gateway_logs(logs_dir(), fixed_time());

  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(logs_dir())) left.push_back(entry.path().filename().string());
  // A directory is listed in no fixed order, so the names are sorted before they are compared.
  std::sort(left.begin(), left.end());
  EXPECT_THAT(
      left, ElementsAre("debug-old.log", "gateway-latest.log", "gateway-old.txt", "gateway-recent.log", "gateway.log"));
}

TEST_F(GatewayLogTest, UncreatableDirectoryWarnsAndGivesNothing) {
  { std::ofstream(root_ / ".vantrel") << "not a directory\n"; }
  ::testing::internal::CaptureStderr();
  // `.vantrel` is a regular file here, so `logs` can't be created below it. The warning names the
  // directory as ~/.vantrel/logs, whatever path was passed in.
  auto file = open_gateway_log(logs_dir(), [] { return fixed_time(); });
  std::string warning = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(file.has_value());
  EXPECT_THAT(warning, ::testing::MatchesRegex("Warning: Could not create ~/\\.vantrel/logs: .+\n"));
}

TEST_F(GatewayLogTest, InitGatewayLogUsesTheHomeDirectory) {
  // HOME points at the temporary directory, so the user's own logs are left alone. The file name
  // comes from the real clock, so only its directory is compared.
  vantrel::testing::ScopedEnv home("HOME", root_.string());
  ::testing::internal::CaptureStderr();
  auto file = debug_logger::init_gateway_log();
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->path().parent_path(), logs_dir());
}

}  // namespace
}  // namespace vantrel::output
