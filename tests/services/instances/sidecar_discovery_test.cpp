/*
 * Tests how running sidecars are found from their pid files, which of them a stop request selects,
 * and how their state is printed. Selection and printing work on values built in memory. The
 * discovery tests write records into a temporary runtime directory and switch the working
 * directory, since a sidecar belongs to the directory named in its record. FakeSidecar supplies
 * records that pass as live because they describe the test process, and can answer one status
 * request over a Unix socket.
 */
#include "services/instances/sidecar_discovery.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <thread>

#include "json/json.hpp"
#include "runtime/unique_fd.hpp"
#include "runtime_test_support.hpp"
#include "services/instances/instance_sweep.hpp"
#include "services/instances/runtime_dir.hpp"
#include "services/instances/sidecar_pid_file.hpp"
#include "services/instances/sidecar_state.hpp"
#include "support/temp_env.hpp"

namespace vantrel::services {
namespace {

namespace fs = std::filesystem;
using runtime_testing::file_mode;
using runtime_testing::reaped_pid;
using runtime_testing::ScopedCwd;
using types::api::ControlRequest;
using types::api::ControlResponse;
using types::api::DaemonStatus;
using types::api::PidFile;
using vantrel::testing::TempDir;
using vantrel::testing::TempHome;

SidecarEntry entry_observing(std::optional<std::uint32_t> claude_pid, std::string key_end) {
  SidecarEntry entry;
  // The fixed part is 31 characters long: 16 digits, a dash and 14 zeros. With a two-character
  // key_end the key reaches its full 33, and keys_of cuts at 31 to get that ending back.
  entry.paths = InstancePaths::for_key("/run/v", "00000000000000aa-00000000000000" + key_end);
  entry.pid_file.claude_pid = claude_pid;
  return entry;
}

std::vector<std::string> keys_of(const std::vector<SidecarEntry>& entries) {
  std::vector<std::string> keys;
  for (const SidecarEntry& entry : entries) keys.push_back(entry.paths.key.substr(31));
  return keys;
}

TEST(SelectStopTargets, ChoosesByAgentPidOrTheOnlyOneOrAll) {
  const std::vector<SidecarEntry> two = {entry_observing(101, "01"), entry_observing(202, "02")};
  const std::vector<SidecarEntry> one = {entry_observing(101, "01")};
  struct Case {
    std::string name;
    // Points at the vectors above, which must outlive the table.
    const std::vector<SidecarEntry>* entries;
    StopFilter filter;
    std::vector<std::string> expected;
  };
  const std::vector<SidecarEntry> none;
  // The filter holds the agent pid first, then the flag for all. A given pid wins over the flag,
  // so {101, true} selects only 01. A pid that matches nothing selects nothing and does not fall
  // back to the other entries. Every case here succeeds, as an empty selection is not an error.
  const Case cases[] = {
      {"nothing running", &none, {std::nullopt, false}, {}},
      {"nothing running, by pid", &none, {101, false}, {}},
      {"by pid", &two, {202, false}, {"02"}},
      {"by pid over all", &two, {101, true}, {"01"}},
      {"by an unknown pid", &two, {999, false}, {}},
      {"the only one", &one, {std::nullopt, false}, {"01"}},
      {"all", &two, {std::nullopt, true}, {"01", "02"}},
  };
  for (const Case& c : cases) {
    Result<std::vector<SidecarEntry>> chosen = select_stop_targets(*c.entries, c.filter);
    ASSERT_TRUE(chosen) << c.name;
    EXPECT_EQ(keys_of(chosen.value()), c.expected) << c.name;
  }
}

TEST(SelectStopTargets, RefusesToGuessAmongSeveral) {
  // The empty filter names neither a pid nor all. The first entry has an agent pid and gets a
  // command ready to run; the second has none, so its line carries the placeholder <PID>.
  Result<std::vector<SidecarEntry>> chosen =
      select_stop_targets({entry_observing(101, "01"), entry_observing(std::nullopt, "02")}, {});
  ASSERT_FALSE(chosen);
  EXPECT_EQ(chosen.error().kind(), AppError::Kind::Other);
  EXPECT_EQ(chosen.error().message(),
            "multiple sidecars are running for this directory; refusing to guess which to stop.\n"
            "\n"
            "         Re-run with one of:\n"
            "  vantrel code --stop --claude-pid 101\n"
            "  vantrel code --stop --claude-pid <PID>\n"
            "  vantrel code --stop --all   # stop all of them");
}

TEST(SidecarState, PrintsTheTextIndentedOrAsSortedJson) {
  // The second argument asks for JSON and the third is the running flag, which shows only in the
  // JSON form. Quotes and line feeds inside the text must be escaped there, so that the output
  // stays one line.
  EXPECT_EQ(sidecar_state_line("not running", false, false), "  not running\n");
  EXPECT_EQ(sidecar_state_line("not running", true, false), "{\"running\":false,\"status\":\"not running\"}\n");
  EXPECT_EQ(sidecar_state_line("stopping", true, true), "{\"running\":true,\"status\":\"stopping\"}\n");
  EXPECT_EQ(sidecar_state_line("error: \"x\"\n", true, false),
            "{\"running\":false,\"status\":\"error: \\\"x\\\"\\n\"}\n");
}

// `code --status` in a fresh runtime directory: nothing discovered, and the directory was
// created private.
TEST(SidecarStatus, ReportsNotRunningInAFreshRuntimeDirectory) {
  TempHome home;
  TempDir project;
  // Declared after the project directory and therefore destroyed before it, so the directory is no
  // longer in use as cwd when it is removed.
  ScopedCwd cwd(project.path());
  Result<std::vector<SidecarEntry>> found = discover_sidecars();
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_TRUE(found.value().empty());
  EXPECT_EQ(file_mode(home.runtime_dir() / "vantrel"), 0700u);

  EXPECT_EQ(discover_running(), std::nullopt);
}

TEST(SidecarStatus, FailsWhenTheRuntimeDirectoryCannotBeMade) {
  TempHome home;
  // A plain file occupies the path where the directory belongs, so discovery must report an error
  // rather than an empty list.
  runtime_testing::write_text(home.runtime_dir() / "vantrel", "a file");
  Result<std::vector<SidecarEntry>> found = discover_sidecars();
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().kind(), AppError::Kind::Io);
}

// A sidecar stand-in for the discovery tests: this process's pid file for `cwd` under a key,
// and optionally a control socket that answers one status request.
class FakeSidecar {
 public:
  FakeSidecar(const fs::path& runtime_dir, const std::string& key, const std::string& cwd, std::uint32_t claude_pid)
      : paths_(InstancePaths::for_key(runtime_dir, key)) {
    // Pid, start ticks and executable stay those of the test process, which is what makes the
    // record count as live; only the fields that discovery compares or reports are replaced.
    PidFile record = current_pid_file(paths_.socket_path);
    record.cwd = cwd;
    record.claude_pid = claude_pid;
    // EXPECT is used because a fatal ASSERT returns from the function, which GoogleTest does not
    // support in a constructor.
    EXPECT_TRUE(write_pid_file(record, paths_.pid_path));
  }
  ~FakeSidecar() {
    // On Linux, shutting down a listening socket wakes a thread blocked in accept. Without it the
    // join would hang whenever no client connected, for instance after an earlier assertion
    // failed. The join itself is required, as destroying a joinable std::thread terminates the
    // program.
    if (listener_.open()) ::shutdown(listener_.get(), SHUT_RDWR);
    if (server_.joinable()) server_.join();
  }

  void answer_status(DaemonStatus status) {
    listener_ = runtime::UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address is zeroed and the copy stops one byte short, so the path stays terminated; a
    // longer path would be cut.
    std::strncpy(address.sun_path, paths_.socket_path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener_.get(), 4), 0);
    // The thread starts only after listen, so a client that connects before accept is reached
    // waits in the backlog instead of being refused. One connection is served, and status is
    // copied into the thread.
    server_ = std::thread([this, status] {
      runtime::UniqueFd connection(::accept(listener_.get(), nullptr, nullptr));
      if (!connection.open()) return;
      if (receive_control_request(connection.get(), ControlLimits::daemon())) {
        static_cast<void>(send_control_response(connection.get(), ControlResponse{status}, ControlLimits::daemon()));
      }
    });
  }

  const InstancePaths& paths() const { return paths_; }

 private:
  InstancePaths paths_;
  runtime::UniqueFd listener_;
  std::thread server_;
};

TEST(DiscoverSidecars, FindsTheLiveSidecarsOfThisDirectoryOnly) {
  TempHome home;
  TempDir project;
  ScopedCwd cwd(project.path());
  // This call also creates the directory, so it must come before the records are written into it.
  fs::path runtime = runtime_dir().value();
  FakeSidecar here(runtime, "00000000000000aa-0000000000000001", project.path().string(), 501);
  FakeSidecar elsewhere(runtime, "00000000000000aa-0000000000000002", "/some/other/dir", 502);
  PidFile dead = current_pid_file("unused");
  dead.pid = reaped_pid();
  dead.cwd = project.path().string();
  InstancePaths gone = InstancePaths::for_key(runtime, "00000000000000aa-0000000000000003");
  ASSERT_TRUE(write_pid_file(dead, gone.pid_path));

  Result<std::vector<SidecarEntry>> found = discover_sidecars();
  ASSERT_TRUE(found) << found.error().message();
  // Three records were written and one qualifies: the second is live but names another directory,
  // and the third names this directory but a dead process. The second is merely left out of the
  // result, while the third is deleted.
  ASSERT_EQ(found.value().size(), 1u);
  EXPECT_EQ(found.value()[0].paths.key, here.paths().key);
  EXPECT_EQ(found.value()[0].paths.socket_path, here.paths().socket_path);
  EXPECT_EQ(found.value()[0].pid_file.claude_pid, 501u);
  EXPECT_FALSE(fs::exists(gone.pid_path));  // swept on the way
  EXPECT_TRUE(fs::exists(elsewhere.paths().pid_path));
}

TEST(DiscoverRunning, GivesTheStatusOfTheFirstSidecarThatAnswers) {
  TempHome home;
  TempDir project;
  ScopedCwd cwd(project.path());
  fs::path runtime = runtime_dir().value();
  // Its record is live and names this directory, so it is discovered too, but nothing listens at
  // its socket. A failed query must lead on to the next sidecar instead of ending the search.
  FakeSidecar silent(runtime, "00000000000000aa-0000000000000001", project.path().string(), 601);  // no socket
  FakeSidecar answering(runtime, "00000000000000aa-0000000000000002", project.path().string(), 602);
  DaemonStatus status;
  status.pid = 602;
  status.org_id = "org_1";
  status.capture_mode = "structured";
  status.claude_pid = 602;
  answering.answer_status(status);

  std::optional<DaemonStatus> running = discover_running();
  ASSERT_TRUE(running);
  EXPECT_EQ(running->claude_pid, 602u);
  EXPECT_EQ(running->org_id, "org_1");
}

}  // namespace
}  // namespace vantrel::services
