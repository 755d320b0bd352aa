// Many processes registering at the same moment, onto a lock file left behind by a holder that
// is gone: the lock must let exactly one of them in at a time, whoever steals the stale file.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "runtime_test_support.hpp"
#include "services/instances/instance_registry.hpp"
#include "support/temp_env.hpp"

namespace vantrel::services {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using runtime_testing::ChildProcess;
using runtime_testing::read_file;
using runtime_testing::reaped_pid;
using runtime_testing::write_text;
using vantrel::testing::TempDir;

// What one round leaves behind for the registrants to meet.
void plant_stale_lock(const fs::path& lock, int round) {
  if (round % 2 == 0) {
    write_text(lock, fmt::format("{}:{}", reaped_pid(), 12345));  // a dead holder's record
  } else {
    write_text(lock, "");  // a holder that died before it wrote its record, long ago
    fs::last_write_time(lock, fs::last_write_time(lock) - 1h);
  }
}

TEST(RegistryContention, TwentyWritersReleasedOntoAStaleLockAreAllInTheRegistryOrToldTheyFailed) {
  // The sanitizer build looks for memory faults, which a few rounds show as well as many; the
  // race itself is hunted by the full count in the normal build, where registrations run quickly.
#if defined(VANTREL_ASAN_BUILD) || defined(VANTREL_TSAN_BUILD)
  constexpr int rounds = 25;
#else
  constexpr int rounds = 200;
#endif
  constexpr int writers = 20;
  TempDir dir;
  // The same twenty processes take part in every round, each cued by the round's directory:
  // starting them once keeps each round's cost in the lock rather than in process start-up.
  std::vector<std::unique_ptr<ChildProcess>> children;
  for (int writer = 0; writer < writers; ++writer) {
    children.push_back(std::make_unique<ChildProcess>(
        std::vector<std::string>{VANTREL_REGISTRY_HELPER, dir.path().string(), "k", fmt::format("w{}", writer),
                                 fmt::format(R"({{"writer":{}}})", writer), "--on-cue", "5"}));
  }
  int failures_told = 0;
  for (int round = 0; round < rounds; ++round) {
    fs::path registry_dir = dir.path() / fmt::format("round-{}", round);
    fs::create_directory(registry_dir);
    fs::permissions(registry_dir, fs::perms::owner_all, fs::perm_options::replace);
    plant_stale_lock(registry_dir / "k.lock", round);

    for (auto& child : children) child->send(registry_dir.string() + "\n");  // all of them at once

    std::set<std::string> told_success;
    for (int writer = 0; writer < writers; ++writer) {
      // A writer may try the lock for a long while on a loaded machine: wait for its answer
      // well past its own retry budget rather than read a slow writer as a silent one.
      std::string answer = children[writer]->read_line(120'000);
      if (answer == "registered") {
        told_success.insert(fmt::format("w{}", writer));
      } else {
        ASSERT_TRUE(answer.starts_with("failed: ")) << "round " << round << ": \"" << answer << '"';
        ++failures_told;
      }
    }
    // Every registrant is still alive here, so none of their entries may be missing.
    std::string text = read_file(registry_dir / "k.json");
    auto entries = json::read_text<std::vector<RegistryEntry>>(text);
    ASSERT_TRUE(entries) << "round " << round << ": " << text;
    std::set<std::string> registered;
    for (const RegistryEntry& entry : entries.value()) {
      EXPECT_TRUE(registered.insert(entry.key).second) << "round " << round << ": twice " << entry.key;
    }
    ASSERT_EQ(registered, told_success) << "round " << round << ": " << text;
    EXPECT_FALSE(fs::exists(registry_dir / "k.lock")) << "round " << round;
  }
  for (auto& child : children) child->finish();
  // Failures are allowed (a writer may wait out its attempts), but they are rare.
  EXPECT_LT(failures_told, rounds * writers / 10);
}

}  // namespace
}  // namespace vantrel::services
