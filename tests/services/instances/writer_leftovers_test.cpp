// What a pid-file writer killed between creating and renaming its temporary file leaves behind,
// and the sweep that clears it: only a dead writer's own temporary, never a live writer's, never
// through a link.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "json/json.hpp"
#include "runtime/atomic_file.hpp"
#include "runtime_test_support.hpp"
#include "services/instances/instance_sweep.hpp"
#include "services/instances/sidecar_pid_file.hpp"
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

constexpr std::string_view key = "00000000000000aa-0000000000000001";

// The names in `dir` that are write_file_atomically temporaries.
std::vector<std::string> temporaries_in(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (runtime::temporary_origin(entry.path().filename().native())) found.push_back(entry.path().filename());
  }
  return found;
}

// Runs the writer until it is caught stopped with its temporary file on disk, then kills it.
// Returns false when that never happened within 30 s (a limit in time, not in tries: on a busy
// machine the writer's start alone can take seconds).
bool kill_writer_mid_write(ChildProcess& writer, const fs::path& dir) {
  writer.send("\n");
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (temporaries_in(dir).empty()) {
      std::this_thread::sleep_for(1ms);
      continue;
    }
    ::kill(static_cast<pid_t>(writer.pid()), SIGSTOP);
    if (!temporaries_in(dir).empty()) {
      ::kill(static_cast<pid_t>(writer.pid()), SIGKILL);
      writer.finish();  // reaped: its pid names no process any more
      return true;
    }
    ::kill(static_cast<pid_t>(writer.pid()), SIGCONT);  // it renamed just before it stopped
  }
  return false;
}

TEST(WriterLeftovers, AWriterKilledMidWriteLeavesATemporaryThatTheSweepRemoves) {
  TempDir dir;
  fs::path pid_path = dir.path() / fmt::format("{}.pid", key);
  ChildProcess writer({VANTREL_PID_WRITER_HELPER, pid_path.string(), "0", std::to_string(4 << 20)});
  const std::uint32_t writer_pid = writer.pid();
  ASSERT_TRUE(kill_writer_mid_write(writer, dir.path()));

  std::vector<std::string> left = temporaries_in(dir.path());
  ASSERT_EQ(left.size(), 1u);
  std::optional<runtime::TemporaryOrigin> origin = runtime::temporary_origin(left[0]);
  EXPECT_EQ(origin->target_name, pid_path.filename());
  EXPECT_EQ(origin->writer_pid, writer_pid);
  // Whatever the killed writer had renamed before is a whole record (too long for a reader, by
  // the padding, so it is parsed here directly).
  if (fs::exists(pid_path)) {
    EXPECT_TRUE(json::read_text<types::api::PidFile>(read_file(pid_path))) << "torn";
  }

  sweep_stale_instances(dir.path());
  EXPECT_TRUE(fs::is_empty(dir.path())) << left[0];
}

// Which names and kinds of file the clean-up takes for a dead writer's leftover.
TEST(WriterLeftovers, RemovesOnlyADeadWritersOwnTemporaryAndNeverFollowsALink) {
  TempDir dir;
  TempDir elsewhere;
  fs::path precious = elsewhere.path() / "precious";
  write_text(precious, "keep");
  const std::uint32_t dead = reaped_pid();
  ChildProcess live_writer({"/bin/cat"});
  const std::string pid_name = fmt::format("{}.pid", key);

  struct Case {
    std::string name;
    enum { file, link, directory } kind;
    bool removed;
  };
  const Case cases[] = {
      {fmt::format(".{}.tmp-{}-123456789", pid_name, dead), Case::file, true},
      {fmt::format(".{}.tmp-{}-0", pid_name, dead), Case::file, true},
      {fmt::format(".{}.tmp-{}-1", pid_name, live_writer.pid()), Case::file, false},  // a live writer
      {fmt::format(".{}.tmp-{}-2", pid_name, ::getpid()), Case::file, false},         // this process
      {fmt::format(".{}.tmp-{}-3", pid_name, dead), Case::link, false},               // not a writer's file
      {fmt::format(".{}.tmp-{}-4", pid_name, dead), Case::directory, false},
      {fmt::format("{}.tmp-{}-5", pid_name, dead), Case::file, false},            // not hidden
      {fmt::format(".{}.tmp-{}-x", pid_name, dead), Case::file, false},           // not a writer's number
      {fmt::format(".{}.tmp-{}-1234567890", pid_name, dead), Case::file, false},  // too long
      {fmt::format(".{}.tmp-0{}-6", pid_name, dead), Case::file, false},          // a leading zero
      {fmt::format(".{}.tmp-0-7", pid_name), Case::file, false},                  // no process has pid 0
      {fmt::format(".{}.tmp-99999999999-8", pid_name), Case::file, false},        // beyond any pid
      {fmt::format(".{}.tmp--9", pid_name), Case::file, false},
      {fmt::format(".{}.tmp-{}", pid_name, dead), Case::file, false},
      {fmt::format(".{}.log.tmp-{}-10", key, dead), Case::file, false},  // another file's temporary
      {fmt::format(".not-a-key.pid.tmp-{}-11", dead), Case::file, false},
      {fmt::format(".{}.json.tmp-{}-12", "00000000000000aa", dead), Case::file, false},
  };
  for (const Case& c : cases) {
    fs::path path = dir.path() / c.name;
    if (c.kind == Case::file) write_text(path, "half a record");
    if (c.kind == Case::link) fs::create_symlink(precious, path);
    if (c.kind == Case::directory) fs::create_directory(path);
  }

  EXPECT_EQ(remove_dead_writers_temporaries(dir.path()), 2u);
  for (const Case& c : cases) {
    EXPECT_EQ(fs::exists(fs::symlink_status(dir.path() / c.name)), !c.removed) << c.name;
  }
  EXPECT_EQ(read_file(precious), "keep");
  EXPECT_EQ(sweep_stale_instances(dir.path()), 0u);  // leftovers are not instances
  EXPECT_EQ(remove_dead_writers_temporaries(dir.path() / "absent"), 0u);
}

// Twenty sidecars rewriting their pid files and sweeping the same directory at once: no sweep
// takes another's temporary file in the middle of its write (the writer's rename would fail),
// and the leftovers of dead writers are gone at the end.
TEST(WriterLeftovers, TwentyWritersSweepingAtOnceNeverRemoveEachOthersTemporaries) {
#if defined(VANTREL_ASAN_BUILD) || defined(VANTREL_TSAN_BUILD)
  constexpr int rounds = 15;
#else
  constexpr int rounds = 60;
#endif
  constexpr int writers = 20;
  TempDir dir;
  const std::uint32_t dead = reaped_pid();
  for (int leftover = 0; leftover < 5; ++leftover) {
    write_text(dir.path() / fmt::format(".{}.pid.tmp-{}-{}", key, dead, leftover), "{\"pid\":");
  }
  std::vector<std::unique_ptr<ChildProcess>> children;
  std::vector<fs::path> pid_paths;
  for (int writer = 0; writer < writers; ++writer) {
    pid_paths.push_back(dir.path() / fmt::format("00000000000000bb-{:016x}.pid", writer + 1));
    children.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{
        VANTREL_PID_WRITER_HELPER, pid_paths.back().string(), std::to_string(rounds), "512", "--sweep"}));
  }
  for (auto& child : children) child->send("\n");  // all of them at once

  for (int writer = 0; writer < writers; ++writer) {
    EXPECT_EQ(children[writer]->read_line(120'000), fmt::format("wrote {}", rounds)) << "writer " << writer;
  }
  // Every writer is still alive here: its pid file is its own and whole.
  for (int writer = 0; writer < writers; ++writer) {
    std::optional<types::api::PidFile> record = read_live_pid_file(pid_paths[writer]);
    ASSERT_TRUE(record) << pid_paths[writer];
    EXPECT_EQ(record->pid, children[writer]->pid());
  }
  EXPECT_EQ(temporaries_in(dir.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace vantrel::services
