// The sidecar over a real child process in this test process: the control socket (status, stop,
// hostile clients), the agent's own exit and its status, SIGTERM with an agent that ignores it,
// planted links at the pid file and socket paths, the live-session discovery, and the start-up
// failures, with the fake service receiving the session's end.

#include "commands/code/sidecar_daemon.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "services/instances/control_client.hpp"
#include "support/fake_service.hpp"
#include "support/files.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_env.hpp"
#include "types/api/transcript_location.hpp"

// Runs the daemon on a thread of the test process with a real shell child as its agent, and ends
// it in different ways: a stop request, a signal, the agent's own exit or a failed start. A test
// builds a context, passes it to start, usually waits for a status answer, triggers the end and
// calls finish. Only then does it check what is left: the log, the order of the callbacks, the
// files in the runtime directory and the session end that the fake service received.
extern char** environ;

namespace vantrel::commands::code::sidecar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using types::api::ControlRequest;

// The key's first half equals kHash. Files of one sidecar are named by the whole key, while the
// registry is opened by the hash, which is why a run leaves kKey.log and kHash.json.
constexpr std::string_view kKey = "0123456789abcdef-0123456789abcdef";
constexpr std::string_view kHash = "0123456789abcdef";

// posix_spawn returns its error instead of setting errno, so any nonzero result becomes -1, which
// start refuses.
pid_t spawn_shell(const std::string& script) {
  pid_t pid = -1;
  const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
  if (::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return -1;
  return pid;
}

// Signal 0 only tests whether the pid exists. A child that has ended but was not reaped still
// exists, so for the agent this also shows that the daemon has waited for it.
bool process_gone(pid_t pid) {
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

class SidecarDaemon : public ::testing::Test {
 protected:
  SidecarDaemon() {
    dir = home.runtime_dir() / "vantrel";
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_all);
    paths = services::InstancePaths::for_key(dir, std::string(kKey));
    services::ApiClientOptions options;
    options.base_url = fake.url();
    api = services::ApiClient::create(std::move(options));
    fake.on("POST", "/api/v1/o1/sessions/s1/end").reply(200, R"({"data":{"id":"s1"}})");
  }

  ~SidecarDaemon() override {
    // The agent > 0 test matters because kill with -1 would signal every process the user may
    // signal. Ending the agent here also lets a daemon that still runs finish, before the
    // destructor of done waits for it.
    if (agent > 0 && !process_gone(agent)) {
      ::kill(agent, SIGKILL);
      ::waitpid(agent, nullptr, 0);
    }
  }

  // Makes a fresh context for each run, since start moves it away. It has no transcript sink, so
  // discovery stays off unless a test adds one.
  SidecarRunContext context() {
    SidecarRunContext made;
    made.paths = paths;
    Result<services::InstanceRegistry> registry = services::InstanceRegistry::open_with_self_heal(dir, kHash);
    if (registry) made.registry.emplace(std::move(registry).value());
    made.org_id = "o1";
    made.project_id = "p1";
    made.service_session_id = "s1";
    made.capture_mode = "full";
    made.finalization.org_id = "o1";
    made.finalization.service_session_id = "s1";
    made.finalization.client = api;
    made.finalization.working_dir = scratch.path();
    made.finalization.home = [this] { return std::optional<fs::path>(home.home()); };
    made.home = made.finalization.home;
    // O_APPEND keeps the lines of earlier runs in the same test, so a loop that checks for a
    // line's absence has to remove the file. O_CLOEXEC keeps the descriptor out of spawned
    // children.
    made.log = std::make_shared<SidecarLog>(
        runtime::UniqueFd(::open(paths.log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600)));
    // The three callbacks only note their names, which lets tests check the order in which the
    // daemon calls them.
    made.agent_ended = [this] { note("agent_ended"); };
    made.stop_gateway = [this] { note("stop_gateway"); };
    made.release = [this] { note("release"); };
    return made;
  }

  void start(const std::string& agent_script, SidecarRunContext made) {
    agent = spawn_shell(agent_script);
    ASSERT_GT(agent, 0);
    // The async policy forces a thread of its own. The agent's pid is set before the launch
    // because the lambda reads it through this.
    done = std::async(std::launch::async,
                      [this, made = std::move(made)]() mutable { return run_daemon(rt, std::move(made), agent); });
  }

  // Waits for the daemon's control socket to answer a status request.
  std::optional<types::api::DaemonStatus> wait_status() {
    // 200 rounds with 25 ms of sleep allow at least five seconds. A socket that is not there yet
    // is simply tried again.
    for (int attempt = 0; attempt < 200; ++attempt) {
      services::ControlOutcome outcome = services::query_control_socket(paths.socket_path, ControlRequest::Status);
      if (const auto* answer = outcome.answer())
        if (const auto* status = answer->status()) return *status;
      std::this_thread::sleep_for(25ms);
    }
    return std::nullopt;
  }

  // Returns the daemon's exit code. On a timeout it records a failure and kills the agent, so that
  // the daemon can end and get() does not block for good. get() empties the future, so each start
  // allows one finish.
  int finish(std::chrono::seconds limit = 20s) {
    if (done.wait_for(limit) != std::future_status::ready) {
      ADD_FAILURE() << "the daemon did not end";
      ::kill(agent, SIGKILL);
      return done.get();
    }
    return done.get();
  }

  std::vector<std::string> log_lines() const {
    std::vector<std::string> lines;
    std::istringstream in(testing::read_file(paths.log_path));
    for (std::string line; std::getline(in, line);) {
      // Drops the leading time stamp, which differs between runs: "1797225678 [SIDECAR] daemon
      // started" becomes "[SIDECAR] daemon started".
      const std::size_t space = line.find(' ');
      lines.push_back(space == std::string::npos ? line : line.substr(space + 1));
    }
    return lines;
  }

  bool logged(const std::string& text) const {
    // Compares whole lines, so the text has to include the tag and nothing may follow it.
    for (const std::string& line : log_lines())
      if (line == text) return true;
    return false;
  }

  void note(const std::string& what) {
    // The callbacks may run on the daemon's thread. Tests read notes without the lock, which holds
    // only after finish() has returned.
    std::lock_guard lock(mutex);
    notes.push_back(what);
  }

  std::vector<nlohmann::json> end_bodies() const {
    std::vector<nlohmann::json> bodies;
    for (const auto& call : fake.requests("POST", "/api/v1/o1/sessions/s1/end"))
      bodies.push_back(nlohmann::json::parse(call.body));
    return bodies;
  }

  std::set<std::string> runtime_files() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
  }

  testing::TempHome home;
  // No agent program to ask for a summary: the finalisation goes on without one.
  testing::ScopedEnv path_env{"PATH", "/usr/bin:/bin"};
  testing::TempDir scratch;
  testing::FakeService fake;
  fs::path dir;
  services::InstancePaths paths;
  std::shared_ptr<services::ApiClient> api;
  runtime::Runtime rt;
  pid_t agent = -1;
  std::mutex mutex;
  std::vector<std::string> notes;
  // Last, so that it is destroyed first: it waits for a daemon still running.
  std::future<int> done;
};

TEST_F(SidecarDaemon, AnswersStatusStopsOnRequestAndLeavesOnlyItsLogAndTheRegistry) {
  // A dead sidecar's half-written pid file with its socket and instance directory is swept.
  testing::write_file(dir / "fedcba9876543210-fedcba9876543210.pid", R"({"pid":12)");
  testing::write_file(dir / "fedcba9876543210-fedcba9876543210.sock", "");
  fs::create_directories(dir / "fedcba9876543210-fedcba9876543210");
  const fs::path marks = scratch.path() / "term";
  // A shell runs its trap only after the current foreground command ends, so the short sleeps let
  // it react quickly. The marks file shows that SIGTERM arrived, since SIGKILL would leave the
  // trap no chance.
  start("trap 'echo term >" + marks.string() + "; exit 0' TERM; while :; do sleep 0.05; done", context());

  const std::optional<types::api::DaemonStatus> status = wait_status();
  ASSERT_TRUE(status);
  // The daemon is a thread here, so its pid is the test's own.
  EXPECT_EQ(status->pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(status->claude_pid, static_cast<std::uint32_t>(agent));
  EXPECT_TRUE(status->is_leader);
  EXPECT_EQ(status->service_session_id, "s1");
  EXPECT_EQ(status->project_id, "p1");
  EXPECT_EQ(status->capture_mode, "full");
  EXPECT_EQ(testing::file_mode(paths.socket_path), 0600u);
  const nlohmann::json pid_file = nlohmann::json::parse(testing::read_file(paths.pid_path));
  EXPECT_EQ(pid_file["claude_pid"], agent);
  EXPECT_EQ(pid_file["pid"], ::getpid());
  EXPECT_FALSE(fs::exists(dir / "fedcba9876543210-fedcba9876543210.pid"));
  EXPECT_FALSE(fs::exists(dir / "fedcba9876543210-fedcba9876543210"));

  services::ControlOutcome stopped = services::query_control_socket(paths.socket_path, ControlRequest::Stop);
  ASSERT_NE(stopped.answer(), nullptr);
  EXPECT_TRUE(stopped.answer()->is_stopping());
  EXPECT_EQ(finish(), 0);
  EXPECT_TRUE(process_gone(agent));
  EXPECT_EQ(testing::read_file(marks), "term\n") << "the agent was asked to end first";
  // The pid file and the socket must be gone; the exact set also catches any other file left
  // behind.
  EXPECT_EQ(runtime_files(), (std::set<std::string>{std::string(kKey) + ".log", std::string(kHash) + ".json"}));
  EXPECT_EQ(notes, (std::vector<std::string>{"agent_ended", "stop_gateway", "release"}));
  ASSERT_EQ(end_bodies().size(), 1u);
  EXPECT_EQ(end_bodies()[0]["outcome"], "success");
  EXPECT_EQ(end_bodies()[0]["close_reason"], "exit");
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"[SIDECAR] daemon started",
                                                   "[DISCOVERY] no streamer (sensitive); discovery disabled",
                                                   "[SIDECAR] stop requested via control socket",
                                                   "[SIDECAR] shutdown begin", "[SIDECAR] shutdown complete"}));
  EXPECT_EQ(services::query_control_socket(paths.socket_path, ControlRequest::Status).not_running(), true);
}

TEST_F(SidecarDaemon, TheAgentsOwnExitStatusDecidesTheOutcome) {
  struct Case {
    int status;
    const char* outcome;
    const char* close_reason;
  };
  // The exit code passes through unchanged, while the service sees two outcomes: 0 gives success
  // with exit, and 2 or 3 gives failure with error.
  for (const Case& c : {Case{0, "success", "exit"}, Case{2, "failure", "error"}, Case{3, "failure", "error"}}) {
    // Without clearing, the second case would find two session ends instead of one.
    fake.clear_requests();
    notes.clear();
    start("sleep 0.3; exit " + std::to_string(c.status), context());
    // The process passes the agent's own status on, as a headless run does.
    EXPECT_EQ(finish(), c.status);
    EXPECT_TRUE(logged("[SIDECAR] claude process exited")) << c.status;
    EXPECT_FALSE(logged("[SIDECAR] stop requested via control socket"));
    const std::vector<nlohmann::json> ends = end_bodies();
    ASSERT_EQ(ends.size(), 1u) << c.status;
    EXPECT_EQ(ends[0]["outcome"], c.outcome);
    EXPECT_EQ(ends[0]["close_reason"], c.close_reason);
    EXPECT_FALSE(fs::exists(paths.pid_path));
    EXPECT_FALSE(fs::exists(paths.socket_path));
  }
}

TEST_F(SidecarDaemon, SigtermEndsAnAgentThatIgnoresItWithSigkillAfterTheGrace) {
  // An ignored signal stays ignored across exec, so the sleep that replaces the shell ignores
  // SIGTERM too.
  start("trap '' TERM; exec sleep 30", context());
  ASSERT_TRUE(wait_status());
  const auto signalled = std::chrono::steady_clock::now();
  // The signal goes to the whole test process, which the default action would end. That is why the
  // test first waits until the daemon serves.
  ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
  // The agent died by SIGKILL, yet the result is 0 and the outcome success, because the end was
  // asked for.
  EXPECT_EQ(finish(), 0);
  const auto took = std::chrono::steady_clock::now() - signalled;
  EXPECT_GE(took, 1500ms) << "SIGKILL only after the grace";
  EXPECT_TRUE(process_gone(agent));
  EXPECT_TRUE(logged("[SIDECAR] SIGTERM received"));
  EXPECT_TRUE(logged("[SIDECAR] shutdown complete"));
  ASSERT_EQ(end_bodies().size(), 1u);
  EXPECT_EQ(end_bodies()[0]["outcome"], "success");
}

// A client of the control socket's own: a connected descriptor, or -1.
int connect_raw(const fs::path& socket) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket.c_str(), sizeof(address.sun_path) - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) return fd;
  ::close(fd);
  return -1;
}

// Connects, sends `bytes`, and returns what came back before the daemon closed.
std::string raw_exchange(const fs::path& socket, const std::string& bytes) {
  const int fd = connect_raw(socket);
  if (fd < 0) return "<no connection>";
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // The daemon may close while a long request is still being sent. MSG_NOSIGNAL turns that into
    // an error return; a SIGPIPE would end the test process.
    const ssize_t wrote = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (wrote <= 0) break;
    sent += static_cast<std::size_t>(wrote);
  }
  std::string answer;
  char buffer[512];
  // Reads until the daemon closes or resets the connection, so an empty string means it sent
  // nothing.
  for (ssize_t got; (got = ::recv(fd, buffer, sizeof(buffer), 0)) > 0;) answer.append(buffer, got);
  ::close(fd);
  return answer;
}

TEST_F(SidecarDaemon, HostileClientsGetNothingOrABadRequestAndTheDaemonServesOn) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string answer_prefix;  // empty: no answer at all
    std::string logged;
  };
  const std::vector<Case> cases{
      {"huge line", std::string(200 * 1024, 'x'), "", "[CONTROL] io error"},
      {"not JSON", "{\"op\":\n", R"({"kind":"error","message":"bad request: )", "[CONTROL] bad request"},
      {"unknown op", "{\"op\":\"dance\"}\n", R"({"kind":"error","message":"bad request: )", "[CONTROL] bad request"},
  };
  start("exec sleep 30", context());
  ASSERT_TRUE(wait_status());
  for (const Case& c : cases) {
    const std::string answer = raw_exchange(paths.socket_path, c.bytes);
    if (c.answer_prefix.empty()) {
      EXPECT_EQ(answer, "") << c.name;
    } else {
      EXPECT_TRUE(answer.starts_with(c.answer_prefix)) << c.name << ": " << answer;
    }
    EXPECT_TRUE(logged(c.logged)) << c.name;
    EXPECT_TRUE(wait_status()) << "still served after " << c.name;
  }
  ASSERT_NE(services::query_control_socket(paths.socket_path, ControlRequest::Stop).answer(), nullptr);
  EXPECT_EQ(finish(), 0);
}

TEST_F(SidecarDaemon, APeerOfAnotherUserIsRefusedWithoutAnAnswer) {
  SidecarRunContext made = context();
  // The test cannot connect as another user, so the daemon is told a different uid of its own,
  // which makes the test's connection look foreign.
  made.own_uid = ::geteuid() + 1;
  start("sleep 2", std::move(made));
  // Status requests would be refused as well, so the socket file is the only sign that the daemon
  // is up.
  for (int attempt = 0; attempt < 200 && !fs::exists(paths.socket_path); ++attempt) std::this_thread::sleep_for(25ms);
  EXPECT_EQ(raw_exchange(paths.socket_path, "{\"op\":\"stop\"}\n"), "");
  EXPECT_EQ(finish(), 0);
  EXPECT_TRUE(logged("[CONTROL] peer rejected"));
  EXPECT_FALSE(logged("[SIDECAR] stop requested via control socket"));
  EXPECT_TRUE(logged("[SIDECAR] claude process exited"));
}

// One client connects and sends nothing. A second one must still get its status, and the agent's
// exit after 5 seconds must end the daemon within the 10 that finish allows.
TEST_F(SidecarDaemon, ASilentClientHoldsUpNeitherStatusNorTheAgentsExit) {
  start("sleep 5; exit 0", context());
  ASSERT_TRUE(wait_status());
  // Connected and silent until the daemon gives up on it.
  const int silent = connect_raw(paths.socket_path);
  ASSERT_GE(silent, 0);
  services::ControlOutcome status = services::query_control_socket(paths.socket_path, ControlRequest::Status);
  ASSERT_NE(status.answer(), nullptr);
  EXPECT_NE(status.answer()->status(), nullptr);
  EXPECT_EQ(finish(10s), 0);
  EXPECT_TRUE(logged("[SIDECAR] claude process exited"));
  EXPECT_TRUE(logged("[CONTROL] io error"));
  ::close(silent);
}

TEST_F(SidecarDaemon, PlantedLinksAtThePidFileAndSocketPathsAreReplacedNeverFollowed) {
  const fs::path victim = scratch.path() / "victim";
  const fs::path other = scratch.path() / "other";
  testing::write_file(victim, "keep");
  testing::write_file(other, "keep too");
  fs::create_symlink(victim, paths.pid_path);
  fs::create_symlink(other, paths.socket_path);
  start("exec sleep 30", context());
  ASSERT_TRUE(wait_status());
  EXPECT_FALSE(fs::is_symlink(paths.pid_path));
  // symlink_status does not follow links, so a link that leads to a socket would fail here.
  EXPECT_TRUE(fs::is_socket(fs::symlink_status(paths.socket_path)));
  EXPECT_EQ(testing::read_file(victim), "keep");
  EXPECT_EQ(testing::read_file(other), "keep too");
  ASSERT_NE(services::query_control_socket(paths.socket_path, ControlRequest::Stop).answer(), nullptr);
  EXPECT_EQ(finish(), 0);
  // Checked again after the shutdown, because removing the pid file and socket must not reach the
  // link targets either.
  EXPECT_EQ(testing::read_file(victim), "keep");
  EXPECT_EQ(testing::read_file(other), "keep too");
}

TEST_F(SidecarDaemon, DiscoveryBindsOnlyAValidRecordOfThisDirectory) {
  const fs::path project = scratch.path() / "proj";
  const fs::path elsewhere = scratch.path() / "elsewhere";
  fs::create_directories(project);
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(project, scratch.path() / "link");
  struct Case {
    std::string name;
    std::string record;
    bool bound;
  };
  // The sessionId abc matches the abc.jsonl transcripts written below, and cwd is the field that
  // the directory cases vary.
  const std::string good =
      R"({"pid":0,"sessionId":"abc","cwd":")" + project.string() + R"(","version":"2.1.346","status":"busy"})";
  const std::vector<Case> cases{
      {"valid", good, true},
      {"invalid", R"({"sessionId":)", false},
      {"this directory through a link",
       R"({"pid":0,"sessionId":"abc","cwd":")" + (scratch.path() / "link").string() +
           R"(","version":"2.1.346","status":"busy"})",
       true},
      {"another directory",
       R"({"pid":0,"sessionId":"abc","cwd":")" + elsewhere.string() + R"(","version":"2.1.346","status":"busy"})",
       false},
  };
  const fs::path projects = home.home() / ".claude" / "projects";
  // The agent keeps its transcript under the directory it names, a link included.
  for (const fs::path& cwd : {project, elsewhere, scratch.path() / "link"}) {
    const fs::path folder = projects / types::api::agent_project_dir_name(cwd.string());
    fs::create_directories(folder);
    testing::write_file(folder / "abc.jsonl", "{}\n");
  }
  for (const Case& c : cases) {
    notes.clear();
    // The sink runs while the test polls the count, hence an atomic. Shared ownership keeps it
    // valid for as long as the daemon holds the sink.
    auto handed = std::make_shared<std::atomic<int>>(0);
    SidecarRunContext made = context();
    made.finalization.working_dir = project;
    made.timing.discovery = 50ms;
    made.transcript_sink = [handed](const fs::path&) {
      ++*handed;
      return true;
    };
    auto slot = std::make_shared<session::shutdown_ops::TranscriptSlot>();
    made.finalization.transcript_path = slot;
    start("exec sleep 30", std::move(made));
    // Written only after start because the file is named after the agent's pid, which exists once
    // the child is spawned.
    testing::write_file(home.home() / ".claude" / "sessions" / (std::to_string(agent) + ".json"), c.record);
    // Waits up to about a second for a hand-over; the cases that must not bind use all of it.
    for (int attempt = 0; attempt < 40 && handed->load() == 0; ++attempt) std::this_thread::sleep_for(25ms);
    // At one poll every 50 ms this leaves time for a few more, so a transcript handed over twice
    // would show as a count above 1.
    std::this_thread::sleep_for(200ms);
    ASSERT_NE(services::query_control_socket(paths.socket_path, ControlRequest::Stop).answer(), nullptr) << c.name;
    EXPECT_EQ(finish(), 0);
    EXPECT_EQ(handed->load(), c.bound ? 1 : 0) << c.name;
    EXPECT_EQ(slot->get().has_value(), c.bound) << c.name;
    EXPECT_EQ(logged("[DISCOVERY] transcript bound version=2.1.346 status=busy"), c.bound) << c.name;
    EXPECT_TRUE(logged("[DISCOVERY] enabled; polling for live session")) << c.name;
    // The log is appended to, so the bound line of the first case would otherwise still be there
    // for the invalid one.
    fs::remove(paths.log_path);
  }
}

TEST_F(SidecarDaemon, AStartUpFailureEndsTheAgentAndTheSessionAsAnErrorAndLeavesNoSecrets) {
  struct Case {
    std::string name;
    services::InstancePaths paths;
    bool pid_written;
  };
  // No directory for the pid file; a socket path longer than a socket address holds.
  const fs::path missing = dir / "missing";
  // 120 characters in one directory name already exceed the 108 bytes of a Linux socket address,
  // while the pid file can still be written there.
  const fs::path deep = dir / std::string(120, 'd');
  fs::create_directories(deep);
  const std::vector<Case> cases{
      {"pid file", services::InstancePaths::for_key(missing, std::string(kKey)), false},
      {"socket", services::InstancePaths::for_key(deep, std::string(kKey)), true},
  };
  for (const Case& c : cases) {
    fake.clear_requests();
    notes.clear();
    SidecarRunContext made = context();
    // Replaced after context() has opened the log, so the log stays in the usual directory even
    // when these paths cannot be used.
    made.paths = c.paths;
    start("exec sleep 30", std::move(made));
    EXPECT_EQ(finish(), 1) << c.name;
    EXPECT_TRUE(process_gone(agent)) << c.name;
    EXPECT_FALSE(fs::exists(c.paths.pid_path)) << c.name;
    // A failed start runs the same callbacks in the same order as a normal shutdown.
    EXPECT_EQ(notes, (std::vector<std::string>{"agent_ended", "stop_gateway", "release"})) << c.name;
    const std::vector<nlohmann::json> ends = end_bodies();
    ASSERT_EQ(ends.size(), 1u) << c.name;
    EXPECT_EQ(ends[0]["close_reason"], "error") << c.name;
  }
}

TEST(SidecarLogLine, EpochTagAndMessage) {
  // log_lines relies on this layout, since it cuts each line at the first space to remove the
  // time.
  EXPECT_EQ(log_line(1797225678, "SIDECAR", "daemon started"), "1797225678 [SIDECAR] daemon started\n");
  EXPECT_EQ(log_line(0, "CONTROL", "peer rejected"), "0 [CONTROL] peer rejected\n");
}

}  // namespace
}  // namespace vantrel::commands::code::sidecar
