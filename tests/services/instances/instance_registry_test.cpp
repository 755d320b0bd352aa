/*
 * Tests a registry of running instances, kept as a JSON array in one file per registry key with a
 * lock file beside it. Entries get there through the registry itself, through files written by
 * hand or from helper processes, and the tests then check which count as live and which one leads.
 * An entry is tied to its process by pid and start ticks together, so a pid that has been given to
 * a new process does not keep an old entry alive. Other tests cover file modes, links and what is
 * left on disk afterwards.
 */
#include "services/instances/instance_registry.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>

#include "runtime/process_liveness.hpp"
#include "runtime_test_support.hpp"
#include "services/instances/instance_paths.hpp"
#include "services/instances/sidecar_pid_file.hpp"
#include "support/temp_env.hpp"

namespace vantrel::services {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using runtime_testing::ChildProcess;
using runtime_testing::file_mode;
using runtime_testing::read_file;
using runtime_testing::reaped_pid;
using runtime_testing::write_text;
using vantrel::testing::TempDir;

std::uint32_t own_pid() {
  return static_cast<std::uint32_t>(::getpid());
}
// The dereference relies on the process being alive, which holds for the caller itself.
std::uint64_t own_ticks() {
  return *runtime::process_start_ticks(own_pid());
}

// The executable path is left empty; the prune test shows that an entry without one can still
// count as live.
RegistryEntry entry(std::string key, std::uint32_t pid, std::uint64_t ticks) {
  return RegistryEntry{std::move(key), pid, ticks, "", 1'700'000'000, nlohmann::json{{"port", pid}}};
}

// Keeps the order of the entries, so comparing the result checks their order as well.
std::vector<std::string> keys_of(const std::vector<RegistryEntry>& entries) {
  std::vector<std::string> keys;
  for (const RegistryEntry& e : entries) keys.push_back(e.key);
  return keys;
}

// In the second line b wins with 800 ticks against 801 and 900, although its pid is the largest.
// With equal ticks pid 40 beats 50, and when the pids are equal too the earlier entry stays in
// front.
TEST(SelectLeader, PicksTheOldestThenTheSmallestPidThenTheFirst) {
  EXPECT_EQ(select_leader({}), std::nullopt);
  EXPECT_EQ(select_leader({entry("a", 50, 900), entry("b", 70, 800), entry("c", 10, 801)})->key, "b");
  EXPECT_EQ(select_leader({entry("a", 50, 800), entry("b", 40, 800)})->key, "b");
  EXPECT_EQ(select_leader({entry("a", 40, 800), entry("b", 40, 800)})->key, "a");
}

TEST(SessionPidfilePayload, NamesThePidFile) {
  EXPECT_EQ(session_pidfile_payload("0123456789abcdef-0123456789abcdef").dump(),
            R"({"session_pidfile":"0123456789abcdef-0123456789abcdef.pid"})");
}

class Registry : public ::testing::Test {
 protected:
  InstanceRegistry open_registry(const std::string& key = "k") {
    // A fatal ASSERT cannot be used in a function that returns a value, so a failed open is
    // recorded with its message here.
    Result<InstanceRegistry> registry = InstanceRegistry::open(dir_, key, quick());
    if (!registry) ADD_FAILURE() << registry.error().message();
    return std::move(registry).value();
  }
  // Few attempts and no real sleeps: a test that meets a held lock fails fast.
  static LockWaiting quick() {
    LockWaiting waiting;
    waiting.attempts = 3;
    waiting.sleep = [](std::chrono::milliseconds) {};
    return waiting;
  }

  TempDir root_;
  // Two levels below the temporary directory and not created here, so open has to make the parent
  // as well.
  fs::path dir_ = root_.path() / "state" / "leader";
};

TEST_F(Registry, CreatesAMissingDirectoryPrivateAndTightensAnOpenOne) {
  open_registry();
  EXPECT_EQ(file_mode(dir_), 0700u);
  // Opened up on purpose: opening the registry again must bring the mode back to 0700, not just
  // set it at creation.
  fs::permissions(dir_, static_cast<fs::perms>(0755));
  open_registry();
  EXPECT_EQ(file_mode(dir_), 0700u);
}

TEST_F(Registry, RefusesALinkedOrNonDirectoryOrForeignDirectory) {
  fs::create_directories(root_.path() / "real");
  fs::create_directories(dir_.parent_path());
  // The link leads to a real directory, so being a link is the only reason left to refuse it.
  fs::create_directory_symlink(root_.path() / "real", dir_);
  Result<InstanceRegistry> linked = InstanceRegistry::open(dir_, "k");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().message(), fmt::format("registry dir {} is a symlink; refusing to use", dir_.string()));
  // Removes the link itself and not the directory it points to, which frees the name for the next
  // case.
  fs::remove(dir_);

  write_text(dir_, "");
  Result<InstanceRegistry> file = InstanceRegistry::open(dir_, "k");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message(), fmt::format("registry dir {} is not a directory; refusing to use", dir_.string()));
  fs::remove(dir_);

  // Comes last so that the two cases above run for an ordinary user too; the test is then reported
  // as skipped.
  if (::geteuid() != 0) GTEST_SKIP() << "giving a directory away needs root";
  fs::create_directory(dir_);
  ASSERT_EQ(::chown(dir_.c_str(), ::geteuid() + 1, ::getegid()), 0);
  Result<InstanceRegistry> foreign = InstanceRegistry::open(dir_, "k");
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().message(), fmt::format("registry dir {} owned by uid {} (expected {}); refusing to use",
                                                   dir_.string(), ::geteuid() + 1, ::geteuid()));
}

TEST_F(Registry, RewritesAnOpenRegistryFilePrivateAndRefusesALinkedOne) {
  fs::create_directories(dir_);
  // The entry names this process with its true start ticks, so it is live and there is no ground
  // for dropping it when the file is rewritten.
  std::string content = fmt::format(
      R"([{{"key":"a","pid":{},"start_ticks":{},"exe_canonical":"","started_at_unix":1,"payload":{{"port":1}}}}])",
      own_pid(), own_ticks());
  write_text(dir_ / "k.json", content, 0644);
  open_registry();
  EXPECT_EQ(file_mode(dir_ / "k.json"), 0600u);
  EXPECT_EQ(read_file(dir_ / "k.json"), content);
  EXPECT_FALSE(fs::exists(dir_ / "k.lock"));
  // With exactly one name in the directory, neither the lock nor a temporary file can have stayed
  // behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << "a temporary file is left";

  // The target is a valid registry file in the same directory, so the refusal can only be about
  // the link.
  fs::create_symlink(dir_ / "k.json", dir_ / "l.json");
  Result<InstanceRegistry> linked = InstanceRegistry::open(dir_, "l");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().message(),
            fmt::format("path {} is a symlink; refusing to follow", (dir_ / "l.json").string()));
}

TEST_F(Registry, RefusesALinkedLockFile) {
  InstanceRegistry registry = open_registry();
  write_text(root_.path() / "elsewhere", "");
  // Planted after the registry is open, so that the link is met when the lock is taken for
  // registering.
  fs::create_symlink(root_.path() / "elsewhere", dir_ / "k.lock");
  Result<void> registered = registry.register_instance("a", nullptr);
  ASSERT_FALSE(registered);
  EXPECT_EQ(registered.error().message(),
            fmt::format("lock path {} is a symlink; refusing to follow", (dir_ / "k.lock").string()));
  EXPECT_TRUE(registry.unregister_instance("a"));  // swallows the lock failure
}

TEST_F(Registry, RegistersReplacesAndUnregistersThisProcess) {
  InstanceRegistry registry = open_registry();
  ASSERT_TRUE(registry.register_instance("a", {{"port", 1}}));
  ASSERT_TRUE(registry.register_instance("b", {{"port", 2}}));
  // Registering a key again drops its old entry and appends the new one, so the order becomes b,
  // a. That matters below, where the order decides the leader.
  ASSERT_TRUE(registry.register_instance("a", {{"port", 3}}));

  std::vector<RegistryEntry> live = registry.list_live().value();
  EXPECT_EQ(keys_of(live), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(live[1].pid, own_pid());
  EXPECT_EQ(live[1].start_ticks, own_ticks());
  EXPECT_EQ(live[1].exe_canonical, fs::canonical("/proc/self/exe").string());
  EXPECT_EQ(live[1].payload, (nlohmann::json{{"port", 3}}));
  EXPECT_EQ(file_mode(dir_ / "k.json"), 0600u);
  // Pins the layout of the file: a compact array whose entries start with their key.
  EXPECT_EQ(read_file(dir_ / "k.json").substr(0, 9), R"([{"key":")");

  // Equal start ticks: the smaller pid (the same), then the earlier entry leads.
  EXPECT_TRUE(registry.is_leader("b").value());
  EXPECT_FALSE(registry.is_leader("a").value());
  EXPECT_EQ(registry.current_leader().value(), (nlohmann::json{{"port", 2}}));

  ASSERT_TRUE(registry.unregister_instance("b"));
  EXPECT_TRUE(registry.is_leader("a").value());
  ASSERT_TRUE(registry.unregister_instance("a"));
  // The call succeeds and holds no leader: an empty registry is not an error.
  EXPECT_EQ(registry.current_leader().value(), std::nullopt);
  EXPECT_FALSE(fs::exists(dir_ / "k.lock"));
}

// The last two contents differ in kind: one is not JSON at all, the other is JSON whose key has
// the wrong type. Both read as an empty list, and the registration afterwards shows that such a
// file does not block new entries.
TEST_F(Registry, TreatsABlankOrBrokenFileAsEmpty) {
  InstanceRegistry registry = open_registry();
  for (std::string content : {"", "  \n", "[]", "not json", R"([{"key":1}])"}) {
    write_text(dir_ / "k.json", content);
    Result<std::vector<RegistryEntry>> live = registry.list_live();
    ASSERT_TRUE(live) << content;
    EXPECT_TRUE(live.value().empty()) << content;
  }
  ASSERT_TRUE(registry.register_instance("a", nullptr));
  EXPECT_EQ(keys_of(registry.list_live().value()), std::vector<std::string>{"a"});
}

TEST_F(Registry, PruneDeadDropsGoneAndReplacedProcesses) {
  InstanceRegistry registry = open_registry();
  // Only the first entry matches a running process in both pid and ticks. The second has a pid
  // that is gone, the third is one tick off, as after a reuse of the pid, and the fourth has ticks
  // of 0, which do not count as a match even though its pid is alive.
  std::vector<RegistryEntry> entries = {entry("live", own_pid(), own_ticks()), entry("dead", reaped_pid(), 5),
                                        entry("reused", own_pid(), own_ticks() + 1), entry("unknown", own_pid(), 0)};
  {
    // persist is called with the lock held; the inner block lets go of it before prune_dead runs.
    RegistryLock held = registry.lock().value();
    ASSERT_TRUE(registry.persist(entries));
  }
  ASSERT_TRUE(registry.prune_dead());
  // Reads the stored entries instead of asking for the live ones, so the other three must be gone
  // from the file itself.
  Result<std::vector<RegistryEntry>> left = registry.load_entries();
  EXPECT_EQ(keys_of(left.value()), std::vector<std::string>{"live"});
}

TEST_F(Registry, RebuildsSidecarEntriesFromLivePidFiles) {
  fs::create_directories(dir_);
  const std::string hash = "00000000000000aa";
  // Describes this process, so the pid files written from it count as live; the third gets the pid
  // of a process that has ended.
  types::api::PidFile record = current_pid_file(dir_ / "s.sock");
  ASSERT_TRUE(write_pid_file(record, dir_ / (hash + "-0000000000000001.pid")));
  ASSERT_TRUE(write_pid_file(record, dir_ / "00000000000000bb-0000000000000002.pid"));  // another project
  types::api::PidFile dead = record;
  dead.pid = reaped_pid();
  ASSERT_TRUE(write_pid_file(dead, dir_ / (hash + "-0000000000000003.pid")));

  Result<InstanceRegistry> registry = InstanceRegistry::open_with_self_heal(dir_, hash, quick());
  ASSERT_TRUE(registry);
  // Written after the registry was opened, so it is the listing below that finds only a dead entry
  // and rebuilds from the pid files. Of the three, one belongs to another hash and one to a dead
  // process, which leaves a single entry.
  write_text(dir_ / (hash + ".json"),
             fmt::format(
                 R"([{{"key":"gone","pid":{},"start_ticks":5,"exe_canonical":"","started_at_unix":1,"payload":null}}])",
                 reaped_pid()));

  std::vector<RegistryEntry> live = registry.value().list_live().value();
  ASSERT_EQ(keys_of(live), std::vector<std::string>{hash + "-0000000000000001"});
  EXPECT_EQ(live[0].payload, session_pidfile_payload(hash + "-0000000000000001"));
  // The start time is taken over from the pid file, not set to the moment of the rebuild.
  EXPECT_EQ(live[0].started_at_unix, record.started_at_unix);
  EXPECT_EQ(keys_of(registry.value().load_entries().value()), keys_of(live));  // written back
  EXPECT_TRUE(registry.value().is_leader(hash + "-0000000000000001").value());
}

TEST_F(Registry, TwoLiveRegistrantsElectTheOldestAndLeadershipMovesOnWhenItEnds) {
  InstanceRegistry registry = open_registry("lsp");
  std::vector<std::unique_ptr<ChildProcess>> children;
  for (std::string port : {"7001", "7002"}) {
    children.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{
        VANTREL_REGISTRY_HELPER, dir_.string(), "lsp", "child-" + port, R"({"port":)" + port + "}"}));
    // Waiting for the first child's answer before starting the second fixes the order of the
    // entries in the file, whichever child turns out to be older.
    ASSERT_EQ(children.back()->read_line(), "registered");
    std::this_thread::sleep_for(20ms);  // usually a later start tick for the second
  }
  // Pairs compare by ticks first and pid second, the same order that select_leader uses. The test
  // therefore still holds when both children start within one tick.
  auto ticks_of = [](const ChildProcess& child) {
    return std::make_pair(*runtime::process_start_ticks(child.pid()), child.pid());
  };
  std::size_t older = ticks_of(*children[0]) < ticks_of(*children[1]) ? 0 : 1;
  std::size_t younger = 1 - older;
  std::string older_key = older == 0 ? "child-7001" : "child-7002";
  std::string younger_key = older == 0 ? "child-7002" : "child-7001";

  std::vector<RegistryEntry> live = registry.list_live().value();
  ASSERT_EQ(keys_of(live), (std::vector<std::string>{"child-7001", "child-7002"}));
  EXPECT_EQ(live[older].pid, children[older]->pid());
  EXPECT_EQ(live[0].exe_canonical, fs::canonical(VANTREL_REGISTRY_HELPER).string());
  EXPECT_TRUE(registry.is_leader(older_key).value());
  EXPECT_FALSE(registry.is_leader(younger_key).value());

  // The entry of the ended child is still in the file, so leadership has to move because its
  // process is gone.
  children[older]->finish();  // ends without unregistering
  EXPECT_TRUE(registry.is_leader(younger_key).value());
  EXPECT_EQ(registry.current_leader().value(), live[younger].payload);
  // Pruning then takes that entry out of the file, where the calls above only had to look past it.
  ASSERT_TRUE(registry.prune_dead());
  EXPECT_EQ(keys_of(registry.load_entries().value()), std::vector<std::string>{younger_key});
}

}  // namespace
}  // namespace vantrel::services
