// The agent's process metrics: samples of a real busy child, the process tree's processor
// seconds from a process table the test writes, ids that vanish or are reused, and the collector
// thread's events and lines.

#include "tui/interface/process_metrics.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "support/captured_debug_log.hpp"
#include "support/files.hpp"
#include "support/temp_env.hpp"

namespace vantrel::tui::process_metrics {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A child that keeps one processor busy until it is killed.
class BusyChild {
 public:
  // The arguments are writable arrays because posix_spawnp takes pointers to non-const char. After
  // a failed spawn the id is set to −1 explicitly, since its value is then unspecified.
  BusyChild() {
    char shell[] = "sh";
    char flag[] = "-c";
    char loop[] = "while :; do :; done";
    char* argv[] = {shell, flag, loop, nullptr};
    if (::posix_spawnp(&pid_, "sh", nullptr, nullptr, argv, environ) != 0) pid_ = -1;
  }
  ~BusyChild() { end(); }
  // Kills and then reaps the child, so that its id really disappears instead of staying behind as
  // a zombie. Resetting the id makes a second call, such as the destructor's, do nothing. The
  // check at the top also matters because kill() with 0 or −1 would signal a whole group of
  // processes.
  void end() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // Returns 0 when there is no child, which the tests check before they sample.
  std::uint32_t pid() const { return pid_ > 0 ? static_cast<std::uint32_t>(pid_) : 0; }

 private:
  pid_t pid_ = -1;
};

// One line of a process table, as the kernel writes /proc/<pid>/stat.
std::string stat_line(std::uint32_t pid, std::string name, char state, std::uint32_t parent, std::uint64_t utime,
                      std::uint64_t stime, std::uint64_t cutime, std::uint64_t cstime, std::uint64_t start,
                      std::uint64_t rss_pages) {
  // The fixed numbers fill the fields between the ones a test chooses, so that each lands at its
  // place in the kernel's order: user time is field 14, the start time field 22 and the resident
  // pages field 24. Adding or dropping one would shift all the later fields.
  std::string line = std::to_string(pid) + " (" + name + ") " + state + " " + std::to_string(parent) +
                     " 1 1 0 -1 0 0 0 0 0 " + std::to_string(utime) + " " + std::to_string(stime) + " " +
                     std::to_string(cutime) + " " + std::to_string(cstime) + " 20 0 1 0 " + std::to_string(start) +
                     " 1000000 " + std::to_string(rss_pages) +
                     " 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 0 0 0 0 0 0\n";
  return line;
}

// A temporary directory laid out like /proc, with one numbered directory per process. Writing the
// same id again replaces its line, which is how a test lets a process change between two samples.
class ProcessTable {
 public:
  void put(std::uint32_t pid, const std::string& line) {
    testing::write_file(root() / std::to_string(pid) / "stat", line);
  }
  void remove(std::uint32_t pid) { fs::remove_all(root() / std::to_string(pid)); }
  fs::path root() const { return dir_.path(); }

 private:
  testing::TempDir dir_;
};

// Clock ticks per second and the page size depend on the machine, so the expected values are
// worked out from them and not written as fixed numbers.
const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));

TEST(ProcessSampler, ABusyChildShowsItsUseAndMemory) {
  BusyChild child;
  ASSERT_GT(child.pid(), 0u);
  ProcessSampler sampler(child.pid(), std::nullopt);
  // The child must use processor time between the construction of the sampler and the sample: at
  // 100 ticks per second, 300 ms are about 30 ticks. The bounds below are wide because a loaded
  // machine gives it less.
  std::this_thread::sleep_for(300ms);
  const std::optional<Sample> sample = sampler.sample();
  ASSERT_TRUE(sample);
  EXPECT_GT(sample->cpu_percent, 10.0F);    // about 100 on an idle machine
  EXPECT_LT(sample->cpu_percent, 1000.0F);  // one thread cannot use ten processors
  EXPECT_GT(sample->memory_rss_bytes, 0u);
  EXPECT_GT(sample->cpu_user_seconds, 0.0);
  child.end();
  EXPECT_FALSE(sampler.sample());  // reaped: gone
}

TEST(ProcessSampler, TreeSecondsAreMeasuredAndOtherProcessesLeftOut) {
  ProcessTable table;
  // The name holds a closing parenthesis and a blank, so a parser that stops at the first
  // parenthesis, or splits at blanks, would misplace each later field.
  table.put(10, stat_line(10, "node) (x", 'S', 1, 100, 50, 10, 5, 777, 12'800));
  table.put(11, stat_line(11, "bash", 'S', 10, 30, 20, 0, 0, 800, 100));
  table.put(12, stat_line(12, "rg", 'R', 11, 5, 5, 1, 1, 900, 100));
  table.put(13, stat_line(13, "other", 'R', 1, 1000, 1000, 0, 0, 5, 100));
  table.put(14, stat_line(14, "dead", 'Z', 10, 400, 400, 0, 0, 950, 0));  // counted once reaped
  // These two entries must be skipped without spoiling the sample: a directory whose name is no
  // number, and a line that breaks off inside the name.
  testing::write_file(table.root() / "self" / "stat", "not a process");
  testing::write_file(table.root() / "15" / "stat", "15 (torn");
  ProcessSampler sampler(10, "2.0.1", table.root());
  const std::optional<Sample> sample = sampler.sample();
  ASSERT_TRUE(sample);
  // Process 10 counts with its reaped children (100 + 10), then its child 11 (30) and grandchild
  // 12 (5 + 1): 146 ticks, or 1.46 s at 100 per second. Process 13 has another parent and is left
  // out.
  EXPECT_DOUBLE_EQ(sample->cpu_user_seconds, (100 + 10 + 30 + 5 + 1) / ticks);
  EXPECT_DOUBLE_EQ(sample->cpu_system_seconds, (50 + 5 + 20 + 5 + 1) / ticks);
  // Memory is that of process 10 alone; the 100 pages each of 11 and 12 are not added.
  EXPECT_EQ(sample->memory_rss_bytes, 12'800 * page);
  EXPECT_EQ(sample->cpu_percent, 0.0F);  // no ticks since the first reading

  const nlohmann::json data = sampler.event(*sample).data;
  EXPECT_EQ(data["pid"], 10);
  EXPECT_EQ(data["memory_rss_bytes"], 12'800 * page);
  EXPECT_EQ(data["claude_code_version"], "2.0.1");
}

TEST(ProcessSampler, AGoneOrReusedIdIsNotFollowed) {
  struct Case {
    std::string name;
    std::function<void(ProcessTable&)> change;
  };
  const std::vector<Case> cases = {
      {"vanished", [](ProcessTable& t) { t.remove(20); }},
      {"id reused by a later process",
       [](ProcessTable& t) { t.put(20, stat_line(20, "sh", 'S', 1, 0, 0, 0, 0, 9'999, 1)); }},
      {"zombie", [](ProcessTable& t) { t.put(20, stat_line(20, "node", 'Z', 1, 9, 9, 0, 0, 500, 0)); }},
      {"unreadable line", [](ProcessTable& t) { t.put(20, "20 (node) S 1 2 3"); }},
  };
  // Each case starts from a process that can be sampled, with start time 500, and changes one
  // thing. The reused id is recognised by its different start time, 9,999; the zombie keeps 500,
  // so its state alone must end the sampling.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessTable table;
    table.put(20, stat_line(20, "node", 'S', 1, 9, 9, 0, 0, 500, 1));
    ProcessSampler sampler(20, std::nullopt, table.root());
    ASSERT_TRUE(sampler.sample());
    c.change(table);
    EXPECT_FALSE(sampler.sample());
  }
  ProcessTable empty;
  EXPECT_FALSE(ProcessSampler(0, std::nullopt, "/proc").sample());  // never "every process"
  EXPECT_FALSE(ProcessSampler(20, std::nullopt, empty.root()).sample());
}

// Takes events on the collector's thread while the test polls the count, hence the lock in each
// method. The sink keeps a pointer to this object, so it must outlive the collector.
struct Collected {
  std::mutex mutex;
  std::vector<types::api::BufferedEvent> events;
  EventSink sink() {
    return [this](types::api::BufferedEvent event) {
      std::lock_guard lock(mutex);
      events.push_back(std::move(event));
    };
  }
  std::size_t size() {
    std::lock_guard lock(mutex);
    return events.size();
  }
  // Returns a copy made under the lock, because a reference could dangle when the vector grows.
  // Throws if no event has arrived.
  types::api::BufferedEvent first() {
    std::lock_guard lock(mutex);
    return events.at(0);
  }
};

TEST(ProcessMetricsCollector, PushesEventsUntilStoppedAndLogsMegabytes) {
  testing::CapturedDebugLog log;
  ProcessTable table;
  // The page count is chosen so that memory is 52,428,800 bytes whatever the page size, for
  // example 12,800 pages of 4,096. That is 50 × 1,048,576, the 50MB in the log line.
  table.put(30, stat_line(30, "node", 'S', 1, 0, 0, 0, 0, 42, 52'428'800 / page));
  auto stop = std::make_shared<std::atomic<bool>>(false);
  Collected collected;
  std::thread collector(
      [&] { collector_thread(std::nullopt, 30, stop, collected.sink(), {.pause = 20ms, .proc_root = table.root()}); });
  // Waits up to about five seconds for a second event, which shows that the collector goes on
  // after its first sample.
  for (int i = 0; i < 500 && collected.size() < 2; ++i) std::this_thread::sleep_for(10ms);
  stop->store(true);
  collector.join();
  ASSERT_GE(collected.size(), 2u);
  // Reading the vector without the lock is allowed here because the collector has been joined.
  const types::api::BufferedEvent& first = collected.events.front();
  EXPECT_EQ(first.event_type, "ProcessMetrics");
  ASSERT_TRUE(first.timestamp);
  EXPECT_TRUE(first.timestamp->ends_with("Z"));
  EXPECT_EQ(first.data["pid"], 30);
  EXPECT_EQ(first.data["memory_rss_bytes"], 52'428'800);
  EXPECT_EQ(first.data["cpu_percent"], 0.0);
  EXPECT_FALSE(first.data.contains("claude_code_version"));
  EXPECT_TRUE(log.has_line("PROCESS_METRICS", "sampled: cpu=0.0% mem=50MB"));
  EXPECT_EQ(log.lines("PROCESS_METRICS").back(), "collector stopped");
}

TEST(ProcessMetricsCollector, EndsByItselfWhenTheAgentIsGone) {
  testing::CapturedDebugLog log;
  BusyChild child;
  const std::uint32_t pid = child.pid();
  ASSERT_GT(pid, 0u);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  Collected collected;
  std::atomic<bool> ended{false};
  std::thread collector([&] {
    collector_thread("2.0.1", pid, stop, collected.sink(), {.pause = 50ms});
    ended = true;
  });
  for (int i = 0; i < 500 && collected.size() < 1; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_GE(collected.size(), 1u);
  const types::api::BufferedEvent first = collected.first();  // the collector still runs
  EXPECT_EQ(first.data["claude_code_version"], "2.0.1");
  EXPECT_EQ(first.data["pid"], pid);
  child.end();
  for (int i = 0; i < 500 && !ended; ++i) std::this_thread::sleep_for(10ms);
  // Read before the stop flag is set; afterwards an end could no longer be told from an ordinary
  // stop. The flag is then set in either case, so that join() does not wait for a collector that
  // failed to notice the exit.
  const bool ended_alone = ended;
  stop->store(true);
  collector.join();
  EXPECT_TRUE(ended_alone);
  const std::vector<std::string> lines = log.lines("PROCESS_METRICS");
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "process not found, stopping collector");
  EXPECT_EQ(lines.back(), "collector stopped");
}

TEST(ProcessMetricsCollector, AStopAlreadySetSamplesNothing) {
  testing::CapturedDebugLog log;
  auto stop = std::make_shared<std::atomic<bool>>(true);
  Collected collected;
  // Runs on the test's own thread with the id of the test process, which certainly exists, so the
  // missing events are due to the flag and not to a process that was not found.
  collector_thread(std::nullopt, static_cast<std::uint32_t>(::getpid()), stop, collected.sink(), {.pause = 10ms});
  EXPECT_EQ(collected.size(), 0u);
  EXPECT_EQ(log.lines("PROCESS_METRICS"), std::vector<std::string>{"collector stopped"});
}

}  // namespace
}  // namespace vantrel::tui::process_metrics
