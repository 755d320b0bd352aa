/*
 * Tests the sidecar's pid file and the cleanup that relies on it. The first tests write, read and
 * reject single records. The Sweep tests then lay out whole instances in a temporary directory and
 * check what sweep_stale_instances and remove_old_sidecar_logs delete. Records are copies of one
 * that describes the test process: unchanged they count as live, and with a reaped pid, other
 * start ticks or another executable they count as dead. Much of the checking concerns what must
 * survive, such as link targets, ordinary files, and sockets outside the directory.
 */
#include "services/instances/sidecar_pid_file.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "runtime/process_liveness.hpp"
#include "runtime/unique_fd.hpp"
#include "runtime_test_support.hpp"
#include "services/instances/instance_sweep.hpp"
#include "support/temp_env.hpp"

namespace vantrel::services {
namespace {

namespace fs = std::filesystem;
using runtime_testing::file_mode;
using runtime_testing::read_file;
using runtime_testing::reaped_pid;
using runtime_testing::ScopedCwd;
using runtime_testing::write_text;
using types::api::PidFile;
using vantrel::testing::TempDir;

// A Unix socket file bound at `path`; the file stays after the descriptor closes.
void bind_socket_file(const fs::path& path) {
  runtime::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  // ASSERT leaves only this helper, not the calling test, which carries on after a failed bind.
  ASSERT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
}

TEST(PidFile, CurrentRecordDescribesThisProcess) {
  TempDir dir;
  // The record takes its cwd from the process, so the switch has to happen before the record is
  // made.
  ScopedCwd cwd(dir.path());
  PidFile record = current_pid_file(dir.path() / "k.sock");
  EXPECT_EQ(record.pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(record.start_ticks, runtime::process_start_ticks(record.pid));
  EXPECT_EQ(record.exe_canonical, fs::canonical("/proc/self/exe").string());
  EXPECT_EQ(record.socket_path, (dir.path() / "k.sock").string());
  EXPECT_EQ(record.cwd, dir.path().string());
  EXPECT_EQ(record.claude_pid, std::nullopt);
  // A lower bound that a time in seconds since the epoch passes, but that zero or a count of
  // seconds since boot would not.
  EXPECT_GT(record.started_at_unix, 1'600'000'000u);
  EXPECT_TRUE(runtime::pid_file_names_live_sidecar(record));
}

TEST(PidFile, RoundTripsThroughAPrivateFileWithoutTemporaryLeftovers) {
  TempDir dir;
  PidFile record = current_pid_file(dir.path() / "k.sock");
  record.claude_pid = 4242;
  fs::path path = dir.path() / "k.pid";
  ASSERT_TRUE(write_pid_file(record, path));
  EXPECT_EQ(file_mode(path), 0600u);
  // Counts the directory's entries: only the pid file may remain, so a temporary file left by the
  // write would make it 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  EXPECT_EQ(read_file(path).back(), '}');  // no trailing newline

  Result<PidFile> read = read_pid_file(path);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read.value().pid, record.pid);
  EXPECT_EQ(read.value().start_ticks, record.start_ticks);
  EXPECT_EQ(read.value().exe_canonical, record.exe_canonical);
  EXPECT_EQ(read.value().cwd, record.cwd);
  EXPECT_EQ(read.value().claude_pid, 4242u);
}

TEST(PidFile, ReadsAnOlderRecordWithoutTheOptionalKeys) {
  TempDir dir;
  fs::path path = dir.path() / "k.pid";
  // Leaves out start_ticks, cwd and claude_pid and adds an unknown key. The missing ones read as
  // 0, an empty string and nullopt, and the unknown one is ignored. Sweep later treats zero ticks
  // as no information about the start time.
  write_text(path, R"({"pid":12,"started_at_unix":1700000000,"exe_canonical":"","socket_path":"/s","extra":1})");
  Result<PidFile> read = read_pid_file(path);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read.value().pid, 12u);
  EXPECT_EQ(read.value().start_ticks, 0u);
  EXPECT_EQ(read.value().cwd, "");
  EXPECT_EQ(read.value().claude_pid, std::nullopt);
}

TEST(PidFile, ReportsUnreadableAndInvalidFiles) {
  TempDir dir;
  write_text(dir.path() / "missing-key.pid", R"({"pid":12,"started_at_unix":1,"exe_canonical":""})");
  // These bytes are not valid UTF-8, and that is reported as Io like a file that cannot be read;
  // Json is the kind for readable text whose content does not fit, and its message names the
  // missing key.
  write_text(dir.path() / "binary.pid", "\xff\xfe");
  Result<PidFile> invalid = read_pid_file(dir.path() / "missing-key.pid");
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().kind(), AppError::Kind::Json);
  EXPECT_NE(invalid.error().message().find("socket_path"), std::string::npos) << invalid.error().message();
  EXPECT_EQ(read_pid_file(dir.path() / "binary.pid").error().kind(), AppError::Kind::Io);
  EXPECT_EQ(read_pid_file(dir.path() / "absent.pid").error().kind(), AppError::Kind::Io);
  // The live variant folds the failure into nullopt, so a caller cannot tell an absent file from
  // other reasons for having no live record.
  EXPECT_EQ(read_live_pid_file(dir.path() / "absent.pid"), std::nullopt);
}

// Fixture whose own_ record is the template for the instances: it describes the running test and
// is therefore live, and a test copies it and alters a field to get a dead one.
class Sweep : public ::testing::Test {
 protected:
  // Writes an instance (pid file, socket, instance directory, log) for `record` under `key`.
  InstancePaths make_instance(const std::string& key, PidFile record) {
    InstancePaths paths = InstancePaths::for_key(dir_.path(), key);
    // The record is a by-value copy, so naming this instance's own socket here leaves the caller's
    // record as it was.
    record.socket_path = paths.socket_path.string();
    EXPECT_TRUE(write_pid_file(record, paths.pid_path));
    bind_socket_file(paths.socket_path);
    fs::create_directory(paths.instance_dir);
    // A file inside makes the directory non-empty, so removing the instance has to remove its
    // contents as well.
    write_text(paths.instance_dir / "settings.json", "secret");
    write_text(paths.log_path, "log");
    return paths;
  }

  TempDir dir_;
  PidFile own_ = current_pid_file("unused");
};

TEST_F(Sweep, RemovesADeadInstanceAndKeepsALiveOne) {
  PidFile dead = own_;
  dead.pid = reaped_pid();
  InstancePaths gone = make_instance("00000000000000aa-0000000000000001", dead);
  InstancePaths alive = make_instance("00000000000000aa-0000000000000002", own_);

  EXPECT_EQ(sweep_stale_instances(dir_.path()), 1u);

  EXPECT_FALSE(fs::exists(gone.pid_path));
  EXPECT_FALSE(fs::exists(gone.socket_path));
  EXPECT_FALSE(fs::exists(gone.instance_dir));
  // The sweep spares the log even of a dead instance; old logs are the business of
  // remove_old_sidecar_logs.
  EXPECT_TRUE(fs::exists(gone.log_path));
  for (const fs::path& kept : {alive.pid_path, alive.socket_path, alive.instance_dir, alive.log_path}) {
    EXPECT_TRUE(fs::exists(kept)) << kept;
  }
  // A second run finds nothing left to do, so the count covers only instances removed by that
  // call.
  EXPECT_EQ(sweep_stale_instances(dir_.path()), 0u);
}

TEST_F(Sweep, KeepsTheNewestLogsOfEndedSidecarsAndEveryLiveOnesLog) {
  InstancePaths alive = make_instance("00000000000000bb-0000000000000000", own_);
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(alive.log_path, old_time - std::chrono::hours(1));  // oldest of all, but live
  std::vector<fs::path> ended;
  for (int i = 1; i <= 8; ++i) {
    // The index becomes 16 hex digits, so these names have the form of real instance keys. There
    // is no pid file beside them, which is what marks their sidecars as ended.
    ended.push_back(InstancePaths::for_key(dir_.path(), fmt::format("00000000000000bb-{:016x}", i)).log_path);
    write_text(ended.back(), "log");
    fs::last_write_time(ended.back(), old_time + std::chrono::minutes(i));
  }
  TempDir elsewhere;
  const fs::path linked = InstancePaths::for_key(dir_.path(), "00000000000000bb-00000000000000ff").log_path;
  write_text(elsewhere.path() / "target", "keep");
  fs::create_symlink(elsewhere.path() / "target", linked);
  write_text(dir_.path() / "notes.log", "not a sidecar's");

  // Of the eight ended logs, written at minutes 1 to 8, the five newest stay and minutes 1 to 3
  // go, which are indexes 0 to 2. The link's target and notes.log are newer than all of them, so a
  // result of 3 also shows that neither takes up one of the five places.
  EXPECT_EQ(remove_old_sidecar_logs(dir_.path(), 5), 3u);

  for (int i = 0; i < 8; ++i) EXPECT_EQ(fs::exists(ended[i]), i >= 3) << ended[i];
  EXPECT_TRUE(fs::exists(alive.log_path));
  EXPECT_TRUE(fs::is_symlink(linked));
  EXPECT_EQ(read_file(elsewhere.path() / "target"), "keep");
  EXPECT_TRUE(fs::exists(dir_.path() / "notes.log"));
  EXPECT_EQ(remove_old_sidecar_logs(dir_.path(), 5), 0u);
}

TEST_F(Sweep, TakesAReusedPidOrAnotherExecutableForDead) {
  PidFile reused = own_;
  // Same pid but another start time, as when the kernel has given the number to a new process; the
  // pid alone would make this record look live.
  reused.start_ticks += 1;
  PidFile other_program = own_;
  other_program.exe_canonical = "/usr/bin/env";
  PidFile before_identity = own_;  // a record without ticks or executable: the pid decides
  before_identity.start_ticks = 0;
  before_identity.exe_canonical.clear();
  make_instance("00000000000000aa-0000000000000001", reused);
  make_instance("00000000000000aa-0000000000000002", other_program);
  InstancePaths kept = make_instance("00000000000000aa-0000000000000003", before_identity);

  // The two records that contradict the running process go. The third gives neither ticks nor
  // executable, so there is nothing to contradict and its existing pid keeps it.
  EXPECT_EQ(sweep_stale_instances(dir_.path()), 2u);
  EXPECT_TRUE(fs::exists(kept.pid_path));
}

TEST_F(Sweep, RemovesAnUnreadableRecordButNeverAFileThatIsNotASocket) {
  InstancePaths broken = InstancePaths::for_key(dir_.path(), "00000000000000aa-0000000000000001");
  // Cut off in the middle of the JSON. A record that cannot be parsed protects nobody, so the
  // sweep removes the instance and counts it.
  write_text(broken.pid_path, "{\"pid\":");
  // The instance directory is a link here, and creating it before its target exists is fine. The
  // sweep must delete the link and not descend through it, or the file named keep would be lost.
  fs::create_directory_symlink(dir_.path() / "elsewhere", broken.instance_dir);
  fs::create_directory(dir_.path() / "elsewhere");
  write_text(dir_.path() / "elsewhere" / "keep", "x");

  PidFile misdirected = own_;
  misdirected.pid = reaped_pid();
  // The dead record claims an ordinary file as its socket. The pid file is removed, but the file
  // it points to has to stay because it is not a socket.
  misdirected.socket_path = (dir_.path() / "precious.txt").string();
  write_text(dir_.path() / "precious.txt", "data");
  InstancePaths second = InstancePaths::for_key(dir_.path(), "00000000000000aa-0000000000000002");
  ASSERT_TRUE(write_pid_file(misdirected, second.pid_path));

  EXPECT_EQ(sweep_stale_instances(dir_.path()), 2u);
  EXPECT_FALSE(fs::exists(broken.pid_path));
  EXPECT_FALSE(fs::is_symlink(broken.instance_dir));
  EXPECT_TRUE(fs::exists(dir_.path() / "elsewhere" / "keep"));
  EXPECT_FALSE(fs::exists(second.pid_path));
  EXPECT_EQ(read_file(dir_.path() / "precious.txt"), "data");
}

// A stale record can name any path as its socket; only a socket of this user in the runtime
// directory is removed on its word.
TEST_F(Sweep, RemovesARecordedSocketOnlyInsideTheRuntimeDirectory) {
  TempDir elsewhere;
  fs::path outside = elsewhere.path() / "other.sock";
  bind_socket_file(outside);
  fs::path inside = dir_.path() / "renamed.sock";
  bind_socket_file(inside);
  struct Case {
    std::string socket_path;
    bool removed;
  };
  const Case cases[] = {
      {outside.string(), false},
      {(dir_.path() / ".." / dir_.path().filename() / ".." / elsewhere.path().filename() / "other.sock").string(),
       false},
      {(dir_.path() / "." / "renamed.sock").string(), true},
  };
  for (const Case& c : cases) {
    PidFile dead = own_;
    dead.pid = reaped_pid();
    dead.socket_path = c.socket_path;
    // The same pid file name serves each round, as the sweep before has removed it. Neither socket
    // is named after this key, so a removal can only come from the recorded path.
    ASSERT_TRUE(write_pid_file(dead, dir_.path() / "00000000000000aa-0000000000000001.pid"));
    EXPECT_EQ(sweep_stale_instances(dir_.path()), 1u) << c.socket_path;
    // symlink_status looks at the entry itself without following a link.
    EXPECT_EQ(fs::exists(fs::symlink_status(c.socket_path)), !c.removed) << c.socket_path;
  }
  EXPECT_TRUE(fs::exists(fs::symlink_status(outside)));
}

// What another user's pid file says is not acted on, and the file is not this user's to remove.
TEST_F(Sweep, LeavesAnotherUsersPidFileAndWhatItNames) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
  PidFile dead = own_;
  dead.pid = reaped_pid();
  InstancePaths foreign = make_instance("00000000000000aa-0000000000000001", dead);
  // Only the pid file changes owner; the socket and the directory still belong to this user. They
  // must stay all the same, because the record that would declare them dead is not to be believed,
  // so the sweep counts 0.
  ASSERT_EQ(::chown(foreign.pid_path.c_str(), 65534, 65534), 0);
  EXPECT_EQ(
      read_pid_file(foreign.pid_path).error().message(),
      fmt::format("IO error: file {} owned by uid 65534 (expected 0); refusing to use", foreign.pid_path.string()));
  EXPECT_EQ(sweep_stale_instances(dir_.path()), 0u);
  for (const fs::path& kept : {foreign.pid_path, foreign.socket_path, foreign.instance_dir}) {
    EXPECT_TRUE(fs::exists(kept)) << kept;
  }
}

TEST(PrepareRuntime, SweepsThenCreatesThePrivateInstanceDirectory) {
  TempDir dir;
  PidFile dead = current_pid_file("unused");
  dead.pid = reaped_pid();
  InstancePaths stale = InstancePaths::for_key(dir.path(), "00000000000000aa-0000000000000001");
  ASSERT_TRUE(write_pid_file(dead, stale.pid_path));

  InstancePaths fresh = InstancePaths::for_key(dir.path(), "00000000000000aa-0000000000000002");
  // The call gets only the fresh instance's paths, yet it also clears the stale neighbour in the
  // same directory, and it creates the instance directory with mode 0700.
  ASSERT_TRUE(prepare_runtime(fresh));
  EXPECT_EQ(file_mode(fresh.instance_dir), 0700u);
  EXPECT_FALSE(fs::exists(stale.pid_path));
}

}  // namespace
}  // namespace vantrel::services
