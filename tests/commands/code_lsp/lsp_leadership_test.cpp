/*
 * Checks how one of several running instances comes to own `.claude/.lsp.json`. Instances register
 * pid, start ticks and port in a registry under `.vantrel/leader`; the leader is picked from the
 * live entries, and its port goes into the file. The tests build upwards: the file's text and
 * ownership, then the registry and leader port, then writing tied to leadership, then the monitor
 * that repeats the takeover check, and last the launch state. Sleeping child processes stand in
 * for other instances, and temporary directories keep the tests apart.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "commands/code_lsp/lsp_instances.hpp"
#include "commands/code_lsp/lsp_json.hpp"
#include "errors/app_error.hpp"
#include "runtime/process_liveness.hpp"
#include "services/instances/own_process.hpp"
#include "support/captured_debug_log.hpp"
#include "support/files.hpp"
#include "support/scoped_cwd.hpp"
#include "support/temp_env.hpp"

// POSIX leaves this declaration to the program; `posix_spawn` below passes it on as the child's
// environment.
extern char** environ;

namespace vantrel::commands::code_lsp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using services::InstanceRegistry;
using services::RegistryEntry;
using testing::read_file;
using testing::TempDir;

// Keys are in alphabetical order, the indent is two spaces and no newline ends the text. The port
// is a string so that tests can also build texts with impossible ports such as `08` or an empty
// one.
std::string expected_text(const std::string& port) {
  return "{\n"
         "  \"vantrel\": {\n"
         "    \"args\": [\n"
         "      \"127.0.0.1\",\n"
         "      \"" +
         port +
         "\"\n"
         "    ],\n"
         "    \"command\": \"nc\",\n"
         "    \"extensionToLanguage\": {\n"
         "      \".js\": \"javascript\",\n"
         "      \".jsx\": \"javascriptreact\",\n"
         "      \".rb\": \"ruby\",\n"
         "      \".rs\": \"rust\",\n"
         "      \".ts\": \"typescript\",\n"
         "      \".tsx\": \"typescriptreact\"\n"
         "    }\n"
         "  }\n"
         "}";
}

fs::path lsp_json(const fs::path& root) {
  return root / ".claude" / ".lsp.json";
}

std::uint32_t own_pid() {
  return static_cast<std::uint32_t>(::getpid());
}

// A process that sleeps until it is killed; reaped at the end.
class Sleeper {
 public:
  // The arrays are writable because `argv` takes `char*`. A failed spawn leaves -1, which `end()`
  // treats as nothing to stop. The 120 seconds bound the child's life if the test process dies
  // before killing it.
  Sleeper() {
    char program[] = "/bin/sleep";
    char seconds[] = "120";
    char* argv[] = {program, seconds, nullptr};
    if (::posix_spawn(&pid_, program, nullptr, nullptr, argv, environ) != 0) pid_ = -1;
  }
  ~Sleeper() { end(); }
  Sleeper(const Sleeper&) = delete;
  Sleeper& operator=(const Sleeper&) = delete;
  std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }
  // Can be called twice: a test may end the child early and the destructor then finds -1. The
  // guard matters, since `kill(-1, ...)` would signal every process the user may signal. Waiting
  // after the kill removes the zombie, so the pid no longer names a process when this returns.
  void end() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// Must be called while the process is alive, because its start ticks are read here; if they cannot
// be read the entry gets 0. The key is the pid in decimal, the same form as `own_key()`.
RegistryEntry entry_for(std::uint32_t pid, nlohmann::json payload) {
  return RegistryEntry{.key = std::to_string(pid),
                       .pid = pid,
                       .start_ticks = runtime::process_start_ticks(pid).value_or(0),
                       .started_at_unix = 1'700'000'000,
                       .payload = std::move(payload)};
}

// Returns void because the `ASSERT_` macros leave the function with a plain `return`. `held` stays
// in scope until the end, so the lock covers the write.
void persist(InstanceRegistry& registry, const std::vector<RegistryEntry>& entries) {
  Result<services::RegistryLock> held = registry.lock();
  ASSERT_TRUE(held) << held.error().message();
  ASSERT_TRUE(registry.persist(entries));
}

// A helper with a return value cannot use `ASSERT_TRUE`, so an error is thrown and GoogleTest
// reports it as a failure of the calling test.
InstanceRegistry open_at(const fs::path& root) {
  Result<InstanceRegistry> registry = lsp_instances::open_registry_at(root);
  if (!registry) throw registry.error();
  return std::move(registry).value();
}

TEST(LspJson, GoldenTextForTheShortestAndLongestPorts) {
  // One digit and five digits are the two ends of the port's length, so a text built with a fixed
  // width would show here.
  for (const auto& [port, text] : {std::pair<std::uint16_t, std::string>{8, "8"}, {65535, "65535"}}) {
    TempDir root;
    ASSERT_TRUE(write_lsp_json(port, root.path()));
    EXPECT_EQ(read_file(lsp_json(root.path())), expected_text(text));
    EXPECT_TRUE(fs::is_directory(root.path() / ".claude"));
    // Only the file itself: no temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(root.path() / ".claude"), fs::directory_iterator{}), 1);
  }
}

// In both halves the write must fail with `Io` and leave no trace: the file keeps its text, and
// the directory behind the link stays empty, which proves that the link was not followed.
TEST(LspJson, RefusesAClaudeThatIsAFileOrALink) {
  TempDir root;
  testing::write_file(root.path() / ".claude", "not a directory");
  Result<void> on_file = write_lsp_json(4242, root.path());
  ASSERT_FALSE(on_file);
  EXPECT_TRUE(on_file.error().is(AppError::Kind::Io));
  EXPECT_EQ(read_file(root.path() / ".claude"), "not a directory");

  TempDir linked;
  TempDir elsewhere;
  fs::create_directory_symlink(elsewhere.path(), linked.path() / ".claude");
  Result<void> on_link = write_lsp_json(4242, linked.path());
  ASSERT_FALSE(on_link);
  EXPECT_TRUE(on_link.error().is(AppError::Kind::Io));
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

// Here the link is the file itself, not its directory. Both calls report success but do nothing,
// so the target keeps its text and the link is still in place.
TEST(LspJson, ALinkedFileIsNeitherFollowedNorReplaced) {
  TempDir root;
  TempDir elsewhere;
  const fs::path victim = elsewhere.path() / "victim";
  testing::write_file(victim, "keep me");
  fs::create_directory(root.path() / ".claude");
  fs::create_symlink(victim, lsp_json(root.path()));
  ASSERT_TRUE(write_lsp_json(8, root.path()));
  ASSERT_TRUE(remove_lsp_json(root.path()));
  EXPECT_EQ(read_file(victim), "keep me");
  EXPECT_TRUE(fs::is_symlink(lsp_json(root.path())));
}

// Ownership is decided on the whole text, not on its meaning: a port from 0 to 65535 written
// without sign or leading zero, and everything else byte for byte. So 65536 is out of range, one
// added newline makes the file foreign, and so does compact JSON with the same command. Bytes that
// are not UTF-8 must give false, not an exception.
TEST(LspJson, OnlyTheExactTextOfSomePortIsOwn) {
  const std::string ours = expected_text("4242");
  const std::pair<std::string, bool> cases[] = {
      {ours, true},
      {expected_text("0"), true},
      {expected_text("65535"), true},
      {expected_text("65536"), false},
      {expected_text("08"), false},
      {expected_text("-1"), false},
      {expected_text(""), false},
      {ours + "\n", false},
      {R"({"mine":{"command":"my-lsp"}})", false},
      {R"({"vantrel":{"args":["127.0.0.1","4242"],"command":"nc"}})", false},
      {"{", false},
      {"", false},
      {"\xff\xfe", false},
  };
  for (const auto& [text, own] : cases) EXPECT_EQ(is_own_lsp_json(text), own) << text;
}

// The user's own file survives sessions that come and go; the program's own is replaced and
// removed.
TEST(LspJson, AUsersFileIsNeverReplacedNorRemoved) {
  // Three ways to be foreign: other content, the program's own text with a single newline added,
  // and a 100 KiB file far longer than any text the program writes.
  const std::string users[] = {R"({"mine":{"command":"my-lsp"}})", expected_text("4242") + "\n",
                               std::string(100 * 1024, 'x')};
  for (const std::string& text : users) {
    TempDir root;
    testing::write_file(lsp_json(root.path()), text);
    ASSERT_TRUE(write_lsp_json(8, root.path()));
    ASSERT_TRUE(remove_lsp_json(root.path()));
    EXPECT_EQ(read_file(lsp_json(root.path())), text);
  }

  TempDir fifo_root;
  fs::create_directory(fifo_root.path() / ".claude");
  ASSERT_EQ(::mkfifo(lsp_json(fifo_root.path()).c_str(), 0600), 0);
  ASSERT_TRUE(write_lsp_json(8, fifo_root.path()));  // would block on a FIFO opened for reading
  ASSERT_TRUE(remove_lsp_json(fifo_root.path()));
  EXPECT_TRUE(fs::is_fifo(lsp_json(fifo_root.path())));

  TempDir own;
  // A file left with port 9 is recognised as the program's own although the port being written is
  // 8, so an older session's file does not block a new one.
  testing::write_file(lsp_json(own.path()), expected_text("9"));
  ASSERT_TRUE(write_lsp_json(8, own.path()));
  EXPECT_EQ(read_file(lsp_json(own.path())), expected_text("8"));
  ASSERT_TRUE(remove_lsp_json(own.path()));
  EXPECT_FALSE(fs::exists(lsp_json(own.path())));
  EXPECT_TRUE(remove_lsp_json(own.path()));  // nothing there

  TempDir none;
  EXPECT_TRUE(remove_lsp_json(none.path()));
  EXPECT_FALSE(fs::exists(none.path() / ".claude"));  // not created to remove nothing
}

// Which writer wins is not fixed, so the port is read back from the file and the full text is
// rebuilt from it. A mixture of two writes would either fail to parse or differ from that text.
TEST(LspJson, TwentyConcurrentWritersLeaveOneWholeFile) {
  TempDir root;
  std::vector<std::thread> writers;
  for (std::uint16_t port = 40000; port < 40020; ++port) {
    // `port` is captured by value because the loop changes it while the threads run; `root` can be
    // a reference since the threads are joined before it is destroyed.
    writers.emplace_back([&root, port] { EXPECT_TRUE(write_lsp_json(port, root.path())); });
  }
  for (std::thread& writer : writers) writer.join();
  const std::string text = read_file(lsp_json(root.path()));
  const nlohmann::json document = nlohmann::json::parse(text);
  const int port = std::stoi(document["vantrel"]["args"][1].get<std::string>());
  ASSERT_GE(port, 40000);
  ASSERT_LT(port, 40020);
  EXPECT_EQ(text, expected_text(std::to_string(port)));
  // A single directory entry means that none of the twenty writers left a temporary file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(root.path() / ".claude"), fs::directory_iterator{}), 1);
}

// Integers are cut to 16 bits and not rejected when too large: 65541 - 65536 = 5. Zero counts as a
// port. Negative numbers, strings, fractions and payloads that are not objects give no port,
// without throwing.
TEST(LspInstances, PayloadPorts) {
  struct Case {
    const char* payload;
    std::optional<std::uint16_t> port;
  };
  for (const Case& c : std::vector<Case>{{R"({"port":43117})", 43117},
                                         {R"({"port":0})", 0},
                                         {R"({"port":65541})", 5},
                                         {R"({"port":-1})", std::nullopt},
                                         {R"({"port":"8"})", std::nullopt},
                                         {R"({"port":8.5})", std::nullopt},
                                         {R"({})", std::nullopt},
                                         {R"([8])", std::nullopt},
                                         {R"("garbage")", std::nullopt},
                                         {"null", std::nullopt}}) {
    EXPECT_EQ(lsp_instances::payload_port(nlohmann::json::parse(c.payload)), c.port) << c.payload;
  }
  EXPECT_EQ(lsp_instances::port_payload(43117).dump(), R"({"port":43117})");
  EXPECT_EQ(lsp_instances::own_key(), std::to_string(own_pid()));
}

TEST(LspInstances, RegisterReplaceListAndLeaderPort) {
  TempDir root;
  InstanceRegistry registry = open_at(root.path());
  EXPECT_TRUE(fs::is_directory(root.path() / ".vantrel" / "leader"));
  Result<std::optional<std::uint16_t>> none = lsp_instances::leader_port(registry);
  ASSERT_TRUE(none);
  EXPECT_EQ(none.value(), std::nullopt);

  // The second round registers the same pid with another port. The key is the pid, so the entry is
  // replaced: the list stays at one and the leader port moves from 4242 to 43117.
  for (std::uint16_t port : {std::uint16_t{4242}, std::uint16_t{43117}}) {
    ASSERT_TRUE(lsp_instances::register_instance(registry, port));
    Result<std::vector<RegistryEntry>> live = registry.list_live();
    ASSERT_TRUE(live);
    ASSERT_EQ(live.value().size(), 1U);  // registering again replaces
    EXPECT_EQ(live.value()[0].key, std::to_string(own_pid()));
    EXPECT_EQ(live.value()[0].payload, nlohmann::json({{"port", port}}));
    EXPECT_EQ(lsp_instances::leader_port(registry).value(), port);
    Result<std::vector<LspInstance>> listed = lsp_instances::list(registry);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed.value().size(), 1U);
    EXPECT_EQ(listed.value()[0].pid, own_pid());
    EXPECT_EQ(listed.value()[0].port, port);
  }

  ASSERT_TRUE(lsp_instances::deregister(registry));
  // An empty registry is a normal answer, not an error: the result holds a value, and that value
  // is an empty optional.
  EXPECT_EQ(lsp_instances::leader_port(registry).value(), std::nullopt);
  EXPECT_TRUE(lsp_instances::list(registry).value().empty());
}

// The two readers treat a missing port differently: `leader_port` answers with none, while `list`
// still shows the instance and puts 0 in its place.
TEST(LspInstances, APayloadWithoutAPortHasNoneAndListsZero) {
  TempDir root;
  InstanceRegistry registry = open_at(root.path());
  RegistryEntry own = entry_for(own_pid(), nlohmann::json{{"name", "x"}});
  own.exe_canonical = services::own_process_identity().exe_canonical;
  persist(registry, {own});
  EXPECT_EQ(lsp_instances::leader_port(registry).value(), std::nullopt);
  Result<std::vector<LspInstance>> listed = lsp_instances::list(registry);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed.value().size(), 1U);
  EXPECT_EQ(listed.value()[0], (LspInstance{.started_at_unix = 1'700'000'000, .pid = own_pid(), .port = 0}));
}

TEST(LspInstances, AGarbageRegistryFileIsRebuiltOnRegistration) {
  TempDir root;
  InstanceRegistry registry = open_at(root.path());
  testing::write_file(registry.json_path(), "{{{ not a registry \xff");
  ::chmod(registry.json_path().c_str(), 0600);
  // Reading a damaged file gives no leader instead of an error; the registration that follows
  // replaces the damaged content with a usable registry.
  EXPECT_EQ(lsp_instances::leader_port(registry).value(), std::nullopt);
  ASSERT_TRUE(lsp_instances::register_instance(registry, 4242));
  EXPECT_EQ(lsp_instances::leader_port(registry).value(), 4242);
}

// The link must be refused before anything is created through it, which the empty target directory
// confirms.
TEST(LspInstances, ALinkedRegistryDirectoryIsRefused) {
  TempDir root;
  TempDir elsewhere;
  fs::create_directory(root.path() / ".vantrel");
  fs::create_directory_symlink(elsewhere.path(), root.path() / ".vantrel" / "leader");
  EXPECT_FALSE(lsp_instances::open_registry_at(root.path()));
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

TEST(LspInstances, ADeletedWorkingDirectoryIsReported) {
  TempDir parent;
  const fs::path gone = parent.path() / "gone";
  fs::create_directory(gone);
  // Starts as an error so that the variable can be declared outside the block. Its text `unset`
  // lacks the expected prefix, so a missing assignment could not pass the checks below.
  Result<InstanceRegistry> opened = AppError::other("unset");
  {
    testing::ScopedCwd cwd(gone);
    // Linux lets a process delete the directory it stands in; asking for the current path then
    // fails, and that is the failure `open_registry()` has to report.
    fs::remove(gone);
    opened = lsp_instances::open_registry();
  }
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().is(AppError::Kind::Other));
  // `rfind(prefix, 0) == 0` is a starts-with test; the rest of the message comes from the system
  // and is not pinned.
  EXPECT_EQ(opened.error().message().rfind("Failed to get current directory: ", 0), 0U) << opened.error().message();
}

// Two sleeping children that started in the same clock tick; the smaller pid first.
std::optional<std::pair<std::unique_ptr<Sleeper>, std::unique_ptr<Sleeper>>> same_tick_pair() {
  // Two spawns can fall on either side of a clock tick, so up to 50 pairs are tried. A rejected
  // pair is killed and reaped when its pointers leave scope at the end of the round, before the
  // next pair starts.
  for (int attempt = 0; attempt < 50; ++attempt) {
    auto a = std::make_unique<Sleeper>();
    auto b = std::make_unique<Sleeper>();
    auto ta = runtime::process_start_ticks(a->pid());
    auto tb = runtime::process_start_ticks(b->pid());
    if (ta && tb && *ta == *tb) {
      if (a->pid() > b->pid()) std::swap(a, b);
      return std::make_pair(std::move(a), std::move(b));
    }
  }
  return std::nullopt;
}

// With equal start ticks the pid alone decides. Both entries are live, and each instance asks in
// turn whether it leads.
TEST(LspLeadership, EqualStartTicksGoToTheSmallerPid) {
  testing::CapturedDebugLog log;
  auto pair = same_tick_pair();
  ASSERT_TRUE(pair) << "no two children started in one clock tick";
  const Sleeper& smaller = *pair->first;
  const Sleeper& larger = *pair->second;
  TempDir root;
  InstanceRegistry registry = open_at(root.path());
  // The larger pid registered first: the order in the file does not decide.
  persist(registry, {entry_for(larger.pid(), {{"port", 2}}), entry_for(smaller.pid(), {{"port", 1}})});

  // Not being the leader is a success without a file, so only the log tells it apart from a write.
  ASSERT_TRUE(generate_lsp_json_if_leader(registry, std::to_string(larger.pid()), 2, root.path()));
  EXPECT_FALSE(fs::exists(lsp_json(root.path())));
  EXPECT_TRUE(log.has_line("LSP", "skipping .lsp.json generation (not leader)"));

  ASSERT_TRUE(generate_lsp_json_if_leader(registry, std::to_string(smaller.pid()), 1, root.path()));
  EXPECT_EQ(read_file(lsp_json(root.path())), expected_text("1"));
  EXPECT_TRUE(log.has_line("LSP", "generated .claude/.lsp.json (leader)"));
  EXPECT_EQ(lsp_instances::leader_port(registry).value(), 1);
}

// This process started before its child, so it leads for as long as it is registered. The third
// argument of a takeover says whether the caller already led at its last check, and the result
// says whether it leads now.
TEST(LspLeadership, TakeOverWritesOnceAndOnlyForTheLeader) {
  testing::CapturedDebugLog log;
  Sleeper younger;
  TempDir root;
  InstanceRegistry registry = open_at(root.path());
  ASSERT_TRUE(lsp_instances::register_instance(registry, 1111));
  {
    Result<services::RegistryLock> held = registry.lock();
    ASSERT_TRUE(held);
    // The entries are loaded and written back under one lock, so the registration made above is
    // kept and no other writer can come in between. The block ends the lock before the registry is
    // used again.
    std::vector<RegistryEntry> entries = registry.load_entries().value();
    entries.push_back(entry_for(younger.pid(), {{"port", 2222}}));
    ASSERT_TRUE(registry.persist(entries));
  }
  const std::string other = std::to_string(younger.pid());

  EXPECT_FALSE(take_over_lsp_json(registry, other, false, 2222, root.path()).value());
  EXPECT_FALSE(fs::exists(lsp_json(root.path())));

  EXPECT_TRUE(lsp_instances::take_over_leadership(registry, false, 1111, root.path()).value());
  EXPECT_EQ(read_file(lsp_json(root.path())), expected_text("1111"));
  // Removing the file by hand makes a second write visible. With `true` passed in, the answer is
  // still yes but the file stays away: writing belongs to the change from follower to leader, not
  // to leading.
  fs::remove(lsp_json(root.path()));
  EXPECT_TRUE(lsp_instances::take_over_leadership(registry, true, 1111, root.path()).value());
  EXPECT_FALSE(fs::exists(lsp_json(root.path())));

  // The leader leaves: the younger instance takes the file over at its next check, once.
  ASSERT_TRUE(lsp_instances::deregister(registry));
  EXPECT_TRUE(take_over_lsp_json(registry, other, false, 2222, root.path()).value());
  EXPECT_EQ(read_file(lsp_json(root.path())), expected_text("2222"));
  EXPECT_TRUE(log.has_line("LEADER_MONITOR", "became leader, generating .lsp.json"));
  EXPECT_TRUE(log.has_line("LEADER_MONITOR", "generated .claude/.lsp.json (takeover)"));

  // A dead leader counts for nothing.
  younger.end();
  // The child never deregistered, so its entry is still stored; it is passed over because the
  // process is gone.
  EXPECT_EQ(lsp_instances::leader_port(registry).value(), std::nullopt);
}

TEST(LspLeadership, AFailedWriteIsLoggedAndTheLeadershipStillAnswered) {
  testing::CapturedDebugLog log;
  TempDir root;
  InstanceRegistry registry = open_at(root.path());
  ASSERT_TRUE(lsp_instances::register_instance(registry, 1111));
  // A plain file named `.claude` makes the write fail, while the registry under `.vantrel` stays
  // usable. Leadership can therefore still be answered, and the failure shows up just in the log,
  // with a different prefix for the claim and for the takeover.
  testing::write_file(root.path() / ".claude", "a file");
  EXPECT_TRUE(lsp_instances::claim_leadership(registry, 1111, root.path()));
  EXPECT_TRUE(lsp_instances::take_over_leadership(registry, false, 1111, root.path()).value());
  bool logged_leader = false;
  bool logged_monitor = false;
  for (const std::string& line : log.lines("ERROR")) {
    logged_leader |= line.rfind("[LSP] failed to generate .lsp.json: ", 0) == 0;
    logged_monitor |= line.rfind("[LEADER_MONITOR] failed to generate .lsp.json: ", 0) == 0;
  }
  EXPECT_TRUE(logged_leader);
  EXPECT_TRUE(logged_monitor);
}

TEST(LeaderMonitor, TakesTheFileOverOnceAndStopsWhenDropped) {
  testing::CapturedDebugLog log;
  TempDir root;
  {
    InstanceRegistry registry = open_at(root.path());
    ASSERT_TRUE(lsp_instances::register_instance(registry, 3333));
  }
  {
    LeaderMonitor monitor(3333, 10ms, root.path());
    // Polls for up to 500 × 10 ms, about five seconds, and goes on as soon as the file appears, so
    // a slow machine does not fail the test.
    for (int wait = 0; wait < 500 && !fs::exists(lsp_json(root.path())); ++wait) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(read_file(lsp_json(root.path())), expected_text("3333"));
    fs::remove(lsp_json(root.path()));
    // About ten intervals of 10 ms. The monitor still leads, so a write on each round would bring
    // the removed file back.
    std::this_thread::sleep_for(100ms);  // several more rounds
  }
  EXPECT_FALSE(fs::exists(lsp_json(root.path())));
  int became = 0;
  for (const std::string& line : log.lines("LEADER_MONITOR")) became += line == "became leader, generating .lsp.json";
  EXPECT_EQ(became, 1);
}

// The registry cannot be opened, so the round learns nothing about leadership. `was_leader` is
// passed by reference and must keep its value: a change to false would make the next good round
// write the file again.
TEST(LeaderMonitor, ARoundOverAHostileRegistryOnlyLogs) {
  testing::CapturedDebugLog log;
  TempDir root;
  TempDir elsewhere;
  fs::create_directory(root.path() / ".vantrel");
  fs::create_directory_symlink(elsewhere.path(), root.path() / ".vantrel" / "leader");
  bool was_leader = true;
  leader_monitor_round(4444, was_leader, root.path());
  EXPECT_TRUE(was_leader);
  EXPECT_FALSE(fs::exists(lsp_json(root.path())));
  bool logged = false;
  for (const std::string& line : log.lines("ERROR"))
    logged |= line.rfind("[LEADER_MONITOR] failed to create registry: ", 0) == 0;
  EXPECT_TRUE(logged);
}

// The flag wins over everything, even a disabled plug-in with no server. After that, each case has
// one condition unmet and expects the state named for it.
TEST(LspLaunchState, FollowsFlagPluginServerAndIndex) {
  TempDir root;
  LspPluginStatus enabled{.own_plugin_enabled = true};
  LspPluginStatus disabled{};
  auto state = [&root](bool disable, bool running, const LspPluginStatus& status) {
    // The inner lambda copies `status`, so the callable does not depend on the reference passed to
    // `state`.
    return lsp_launch_state(disable, running, {.plugin_status = [status] { return status; }, .root = root.path()});
  };
  EXPECT_TRUE(std::holds_alternative<LspDisabled>(state(true, true, enabled)));
  EXPECT_TRUE(std::holds_alternative<LspDisabled>(state(true, false, disabled)));
  EXPECT_TRUE(std::holds_alternative<LspPluginNotEnabled>(state(false, true, disabled)));
  EXPECT_TRUE(std::holds_alternative<LspServerNotRunning>(state(false, false, enabled)));
  // No index file yet.
  EXPECT_TRUE(std::holds_alternative<LspIndexUnavailable>(state(false, true, enabled)));
  // Asking for the state must not create the index as a side effect.
  EXPECT_FALSE(fs::exists(root.path() / ".claude" / ".vantrel-lsp" / "index.lmdb"));
}

}  // namespace
}  // namespace vantrel::commands::code_lsp
