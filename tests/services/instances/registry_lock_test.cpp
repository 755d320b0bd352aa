/*
 * Tests the file-based registry lock in two layers: judge_lock_content on plain strings, then
 * RegistryLock::acquire on real files in a temporary directory. A record is a pid and that
 * process's start ticks joined by a colon, and it counts as live only when both match a running
 * process. So the test process itself plays the live holder and a reaped child the dead one. The
 * file tests pass counted() as the waiting policy, and its counter tells an immediate steal (0
 * pauses) from a full timeout (49).
 */
#include "services/instances/registry_lock.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/process_liveness.hpp"
#include "runtime_test_support.hpp"
#include "support/temp_env.hpp"

namespace vantrel::services {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using runtime_testing::read_file;
using runtime_testing::reaped_pid;
using runtime_testing::write_text;
using vantrel::testing::TempDir;

std::string own_record() {
  return fmt::format("{}:{}", ::getpid(), *runtime::process_start_ticks(static_cast<std::uint32_t>(::getpid())));
}

TEST(LockContent, TellsALiveHolderFromADeadOrFaultyOne) {
  std::uint64_t ticks = *runtime::process_start_ticks(static_cast<std::uint32_t>(::getpid()));
  struct Case {
    std::string content;
    LockHolder holder;
  };
  // Text without a colon may still be in the middle of being written, so it is Unwritten; once a
  // colon is there, whatever fails to parse or match is Gone. The true ticks plus one model a
  // reused pid: the process exists but started at another time. A trailing x spoils the number,
  // while a leading space, plus signs and a final line feed are accepted.
  const Case cases[] = {
      {"", LockHolder::Unwritten},
      {"12345", LockHolder::Unwritten},
      {"abc:1", LockHolder::Gone},
      {"123:0", LockHolder::Gone},
      {"+:5", LockHolder::Gone},
      {"-1:5", LockHolder::Gone},
      {"1:", LockHolder::Gone},
      {fmt::format("{}:{}", reaped_pid(), ticks), LockHolder::Gone},
      {fmt::format("{}:{}", ::getpid(), ticks + 1), LockHolder::Gone},
      {fmt::format("{}:{}x", ::getpid(), ticks), LockHolder::Gone},
      {own_record(), LockHolder::Live},
      {fmt::format(" +{}:+{}\n", ::getpid(), ticks), LockHolder::Live},
  };
  for (const Case& c : cases) EXPECT_EQ(judge_lock_content(c.content), c.holder) << '"' << c.content << '"';
}

class LockFile : public ::testing::Test {
 protected:
  // Fifty attempts as in production, with the sleeps counted instead of slept.
  LockWaiting counted() {
    LockWaiting waiting;
    // The lambda captures the fixture's this, so the returned value must not be used after the
    // test object is gone.
    waiting.sleep = [this](std::chrono::milliseconds pause) {
      EXPECT_EQ(pause, 100ms);
      ++sleeps_;
    };
    return waiting;
  }

  void age(const fs::path& path, std::chrono::seconds by) { fs::last_write_time(path, fs::last_write_time(path) - by); }

  TempDir dir_;
  fs::path lock_ = dir_.path() / "k.lock";
  int sleeps_ = 0;
};

TEST_F(LockFile, HolderWritesItsRecordAndReleaseRemovesIt) {
  {
    // The lock lives only in this inner block, because its destructor is what removes the file
    // checked below.
    Result<RegistryLock> held = RegistryLock::acquire(lock_, counted());
    ASSERT_TRUE(held) << held.error().message();
    EXPECT_EQ(read_file(lock_), own_record());
    EXPECT_EQ(runtime_testing::file_mode(lock_), 0600u);
  }
  EXPECT_FALSE(fs::exists(lock_));
  EXPECT_EQ(sleeps_, 0);
}

TEST_F(LockFile, StealsDeadOrFaultyRecordsAtOnceAndOldUnwrittenOnes) {
  struct Case {
    std::string content;
    std::chrono::seconds age;
  };
  const Case cases[] = {
      {"abc:1", 0s}, {"123:0", 0s}, {fmt::format("{}:5", reaped_pid()), 0s}, {"", 10s}, {"half", 10s},
  };
  for (const Case& c : cases) {
    write_text(lock_, c.content);
    // Ageing must follow the write, which resets the modification time. The unwritten records need
    // the ten seconds to be stolen at once; the faulty and dead ones are stolen at age zero.
    age(lock_, c.age);
    sleeps_ = 0;
    Result<RegistryLock> held = RegistryLock::acquire(lock_, counted());
    ASSERT_TRUE(held) << '"' << c.content << "\": " << held.error().message();
    EXPECT_EQ(read_file(lock_), own_record());
    EXPECT_EQ(sleeps_, 0) << c.content;
  }
}

TEST_F(LockFile, WaitsForALiveHolderOrAFreshUnwrittenLockUntilTheTimeout) {
  // Fifty attempts have 49 pauses between them, none after the last: 49 times 100 ms is 4.9 s of
  // waiting that is not really slept. Giving up must also leave the holder's text as it was.
  for (std::string content : {own_record(), std::string()}) {
    write_text(lock_, content);
    sleeps_ = 0;
    Result<RegistryLock> held = RegistryLock::acquire(lock_, counted());
    ASSERT_FALSE(held) << '"' << content << '"';
    EXPECT_EQ(held.error().message(), "timeout waiting for registry lock");
    EXPECT_EQ(sleeps_, 49);
    EXPECT_EQ(read_file(lock_), content);
  }
}

TEST_F(LockFile, LeavesALockThatIsNoLongerItsOwn) {
  Result<RegistryLock> held = RegistryLock::acquire(lock_, counted());
  ASSERT_TRUE(held);
  fs::remove(lock_);  // stolen and re-taken by someone else meanwhile, with the same record
  write_text(lock_, own_record());
  { RegistryLock released = std::move(held).value(); }
  // Both files hold the same text, so the content cannot tell release whose lock it is; it has to
  // notice that the path now leads to another file.
  EXPECT_EQ(read_file(lock_), own_record());
}

TEST_F(LockFile, RefusesALinkAndAFileOfAnotherUser) {
  write_text(dir_.path() / "target", "");
  fs::create_symlink(dir_.path() / "target", lock_);
  Result<RegistryLock> linked = RegistryLock::acquire(lock_, counted());
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().message(), fmt::format("lock path {} is a symlink; refusing to follow", lock_.string()));
  fs::remove(lock_);

  fs::create_directory(lock_);
  Result<RegistryLock> directory = RegistryLock::acquire(lock_, counted());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().message(),
            fmt::format("lock file {} is foreign-owned or not regular; refusing to use", lock_.string()));
  fs::remove(lock_);

  if (::geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
  // The record names a live process, so the refusal must come from the owner check; judged by
  // content, this lock would end in the timeout error instead.
  write_text(lock_, own_record());
  ASSERT_EQ(::chown(lock_.c_str(), ::geteuid() + 1, ::getegid()), 0);
  Result<RegistryLock> foreign = RegistryLock::acquire(lock_, counted());
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().message(),
            fmt::format("lock file {} is foreign-owned or not regular; refusing to use", lock_.string()));
}

}  // namespace
}  // namespace vantrel::services
