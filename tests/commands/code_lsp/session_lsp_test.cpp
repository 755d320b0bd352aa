/*
 * Runs whole language server sessions in a temporary repository, from start_session_lsp to
 * stop_session_lsp. A start brings up the server, checks its health, registers the session and, if
 * it leads, writes .claude/.lsp.json; a stop undoes this or hands the file to a remaining session.
 * The state returned by the start must be moved into the stop, so values needed afterwards are
 * copied first. The tests look at the real port, the files and the debug log, and replace just the
 * health check where they need it to fail.
 */
#include "commands/code_lsp/session_lsp.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "commands/code_lsp/lsp_instances.hpp"
#include "commands/code_lsp/lsp_json.hpp"
#include "errors/app_error.hpp"
#include "runtime/process_liveness.hpp"
#include "runtime/runtime.hpp"
#include "support/captured_debug_log.hpp"
#include "support/files.hpp"
#include "support/temp_env.hpp"

namespace vantrel::commands::code_lsp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using services::InstanceRegistry;
using services::RegistryEntry;
using testing::read_file;
using testing::TempDir;

// Tells whether something is listening on the port by opening a real loopback connection and
// closing it at once.
bool accepts(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// The port is the second argument of the command line in the file and is stored there as text,
// hence the conversion.
std::uint16_t port_in_file(const fs::path& root) {
  const nlohmann::json document = nlohmann::json::parse(read_file(root / ".claude" / ".lsp.json"));
  return static_cast<std::uint16_t>(std::stoi(document["vantrel"]["args"][1].get<std::string>()));
}

// Used where a log line ends in an error text that depends on the system. Searching backwards from
// position 0 can match at the very start of the line and nowhere else.
bool has_prefix(const std::vector<std::string>& lines, const std::string& prefix) {
  for (const std::string& line : lines) {
    if (line.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// A start in a temporary repository; the debug log's working directory is another temporary one.
struct SessionLspRig {
  testing::CapturedDebugLog log;
  runtime::Runtime runtime;
  TempDir root;
  // The root must be declared above, since its path is read here. Waits of one millisecond keep
  // the retry tests fast.
  SessionLspSeams seams{.root = root.path(), .first_wait = 1ms, .retry_wait = 1ms};
};

// With the flag set, start returns an empty state. Stopping that state must work too and must not
// remove a file that the session never wrote.
TEST(SessionLsp, DisabledLeavesAnExistingFileAlone) {
  SessionLspRig rig;
  testing::write_file(rig.root.path() / ".claude" / ".lsp.json", "earlier");
  SessionLspState state = start_session_lsp(rig.runtime, true, rig.seams);
  EXPECT_FALSE(state.running);
  EXPECT_EQ(state.port, 0);
  EXPECT_EQ(state.server, nullptr);
  EXPECT_FALSE(state.registry);
  EXPECT_TRUE(rig.log.has_line("LSP", "disabled via --disable-lsp flag"));
  stop_session_lsp(std::move(state), rig.root.path());
  EXPECT_EQ(read_file(rig.root.path() / ".claude" / ".lsp.json"), "earlier");
}

// Covers the whole life of a lone session: it leads because nobody else is registered, and on stop
// it removes its file, as there is no one to hand it to.
TEST(SessionLsp, StartsRegistersLeadsAndHandsNothingOnWhenAlone) {
  SessionLspRig rig;
  SessionLspState state = start_session_lsp(rig.runtime, false, rig.seams);
  ASSERT_TRUE(state.running);
  ASSERT_NE(state.port, 0);
  // The registry is dereferenced below, so the test has to end here if there is none.
  ASSERT_TRUE(state.registry);
  EXPECT_TRUE(accepts(state.port));
  EXPECT_EQ(port_in_file(rig.root.path()), state.port);
  EXPECT_EQ(lsp_instances::leader_port(*state.registry).value(), state.port);
  EXPECT_TRUE(rig.log.has_line("LSP", "health check passed"));
  EXPECT_TRUE(rig.log.has_line("LSP", "server started on port " + std::to_string(state.port)));
  EXPECT_TRUE(rig.log.has_line("LSP", "generated .claude/.lsp.json (leader)"));

  // The state is moved into the stop call, so the port is copied while it can still be read.
  const std::uint16_t port = state.port;
  stop_session_lsp(std::move(state), rig.root.path());
  EXPECT_FALSE(fs::exists(rig.root.path() / ".claude" / ".lsp.json"));
  // The listener closes on the runtime's thread, shortly after the stop.
  bool refused = false;
  // Asks up to 500 times with pauses of 10 ms, about five seconds in all, and stops at the first
  // refused connection.
  for (int wait = 0; wait < 500 && !refused; ++wait) {
    refused = !accepts(port);
    if (!refused) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(refused);
  EXPECT_TRUE(rig.log.has_line("REGISTRY", "deregistered instance"));
  EXPECT_TRUE(rig.log.has_line("LSP", "stopping server (session ended)"));
  // Opens the registry afresh from disk, which shows that the entry is gone for other processes as
  // well.
  InstanceRegistry registry = lsp_instances::open_registry_at(rig.root.path()).value();
  EXPECT_TRUE(lsp_instances::list(registry).value().empty());
}

// Two rounds are needed because the second start meets whatever the first stop left behind, and
// the file must survive both.
TEST(SessionLsp, AUsersOwnFileIsByteIdenticalAfterTwoSessions) {
  SessionLspRig rig;
  const fs::path file = rig.root.path() / ".claude" / ".lsp.json";
  const std::string mine = R"({"mine":{"command":"my-lsp"}})";
  testing::write_file(file, mine);
  for (int session = 0; session < 2; ++session) {
    SessionLspState state = start_session_lsp(rig.runtime, false, rig.seams);
    ASSERT_TRUE(state.running);
    EXPECT_EQ(read_file(file), mine);
    stop_session_lsp(std::move(state), rig.root.path());
    EXPECT_EQ(read_file(file), mine);
  }
  EXPECT_TRUE(rig.log.has_line("LSP", "leaving .claude/.lsp.json as it is: vantrel did not write it"));
}

TEST(SessionLsp, AnOlderSessionKeepsTheFileAndGetsItBack) {
  // Process 1 started before this one: as a live registered session it leads.
  const std::optional<std::uint64_t> init_ticks = runtime::process_start_ticks(1);
  // Without the start ticks of process 1 the entry below could not describe a live process, so the
  // test is skipped where they cannot be read.
  if (!init_ticks || !runtime::process_exists(1)) GTEST_SKIP() << "process 1 cannot be inspected here";
  SessionLspRig rig;
  {
    InstanceRegistry registry = lsp_instances::open_registry_at(rig.root.path()).value();
    // The lock covers the write and is given up at the end of the block, before start_session_lsp
    // works on the same registry.
    Result<services::RegistryLock> held = registry.lock();
    ASSERT_TRUE(held);
    ASSERT_TRUE(registry.persist({RegistryEntry{.key = "1",
                                                .pid = 1,
                                                .start_ticks = *init_ticks,
                                                .started_at_unix = 1'700'000'000,
                                                .payload = {{"port", 4242}}}}));
  }
  // Puts the leader's file in place as the older session would have left it, so that the start has
  // something to keep.
  ASSERT_TRUE(write_lsp_json(4242, rig.root.path()));
  SessionLspState state = start_session_lsp(rig.runtime, false, rig.seams);
  ASSERT_TRUE(state.running);
  EXPECT_EQ(port_in_file(rig.root.path()), 4242);
  EXPECT_TRUE(rig.log.has_line("LSP", "skipping .lsp.json generation (not leader)"));
  EXPECT_EQ(lsp_instances::list(*state.registry).value().size(), 2U);

  // With the file gone, its return after the stop proves that the handoff writes it anew with the
  // remaining session's port.
  fs::remove(rig.root.path() / ".claude" / ".lsp.json");
  stop_session_lsp(std::move(state), rig.root.path());
  EXPECT_EQ(port_in_file(rig.root.path()), 4242);
  EXPECT_TRUE(rig.log.has_line("LSP", "handed off .lsp.json to port 4242"));
}

TEST(SessionLsp, ARefusedFirstCheckIsRetried) {
  SessionLspRig rig;
  int calls = 0;
  // Fails on the first call and succeeds on the second. With three attempts in total, the log line
  // after the first failure has to say "2 left".
  rig.seams.health_check = [&calls](const vantrel::lsp::LspServerHandle&) -> Result<void> {
    if (++calls == 1) return AppError::other("LSP health check failed: Connection refused");
    return Result<void>::success();
  };
  SessionLspState state = start_session_lsp(rig.runtime, false, rig.seams);
  EXPECT_TRUE(state.running);
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(rig.log.has_line("LSP",
                               "health check failed, retrying... (2 left): LSP health check failed: "
                               "Connection refused"));
}

TEST(SessionLsp, ThreeFailedChecksLeaveTheSessionWithoutAServer) {
  SessionLspRig rig;
  int calls = 0;
  rig.seams.health_check = [&calls](const vantrel::lsp::LspServerHandle&) -> Result<void> {
    ++calls;
    return AppError::other("LSP health check timed out");
  };
  SessionLspState state = start_session_lsp(rig.runtime, false, rig.seams);
  // The attempts are used up in full: two failures are logged as retries with 2 and 1 left, and
  // the third ends the start.
  EXPECT_EQ(calls, kHealthCheckAttempts);
  EXPECT_FALSE(state.running);
  EXPECT_EQ(state.server, nullptr);
  EXPECT_FALSE(state.registry);
  // Neither directory exists, because the registry and the file come after the health check; a
  // server that never answers leaves no trace in the repository.
  EXPECT_FALSE(fs::exists(rig.root.path() / ".claude"));
  EXPECT_FALSE(fs::exists(rig.root.path() / ".vantrel"));
  EXPECT_TRUE(rig.log.has_line("LSP", "health check failed, retrying... (2 left): LSP health check timed out"));
  EXPECT_TRUE(rig.log.has_line("LSP", "health check failed, retrying... (1 left): LSP health check timed out"));
  EXPECT_TRUE(rig.log.has_line("ERROR", "[LSP] health check failed: LSP health check timed out"));
  EXPECT_TRUE(rig.log.has_line("ERROR", "[LSP] failed to start: LSP health check timed out"));
  EXPECT_TRUE(rig.log.has_line("LSP", "stopping server"));
}

TEST(SessionLsp, AHostileRegistryKeepsTheServerButWritesNoFile) {
  SessionLspRig rig;
  TempDir elsewhere;
  fs::create_directory(rig.root.path() / ".vantrel");
  // The registry's directory is a link that leads out of the repository. Opening it is refused,
  // and without a registry no leader can be known, so no .lsp.json is written although the server
  // keeps running.
  fs::create_directory_symlink(elsewhere.path(), rig.root.path() / ".vantrel" / "leader");
  SessionLspState state = start_session_lsp(rig.runtime, false, rig.seams);
  EXPECT_TRUE(state.running);
  EXPECT_TRUE(accepts(state.port));
  EXPECT_FALSE(state.registry);
  EXPECT_FALSE(fs::exists(rig.root.path() / ".claude" / ".lsp.json"));
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
  EXPECT_TRUE(has_prefix(rig.log.lines("ERROR"),
                         "[REGISTRY] registry unavailable (hostile dir or IO); failing closed, no .lsp.json: "));
  stop_session_lsp(std::move(state), rig.root.path());
  // Checked once more after the stop, which must not write through the link either.
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

// Here the registry is fine but .claude itself is a link. Writing the file fails with a logged
// error, the session goes on, and the file behind the link keeps its content through start and
// stop.
TEST(SessionLsp, ALinkedClaudeKeepsTheServerAndWritesNothingThroughIt) {
  SessionLspRig rig;
  TempDir elsewhere;
  testing::write_file(elsewhere.path() / ".lsp.json", "theirs");
  fs::create_directory_symlink(elsewhere.path(), rig.root.path() / ".claude");
  SessionLspState state = start_session_lsp(rig.runtime, false, rig.seams);
  EXPECT_TRUE(state.running);
  EXPECT_TRUE(has_prefix(rig.log.lines("ERROR"), "[LSP] failed to generate .lsp.json: "));
  stop_session_lsp(std::move(state), rig.root.path());
  EXPECT_EQ(read_file(elsewhere.path() / ".lsp.json"), "theirs");
}

}  // namespace
}  // namespace vantrel::commands::code_lsp
