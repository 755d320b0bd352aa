#pragma once
// The lock file that serialises every read-modify-write of an instance registry between
// processes (and between threads: there is no in-process mutex). It exists only while held and
// holds "{pid}:{start ticks}" of its holder, so a waiter can tell a live holder from a dead one
// whose lock was left behind.
//
// Judging a lock file and removing it when its holder is gone happen under an flock of that very
// file, which the holder also takes when it releases it. Without it two waiters could both judge
// the same stale file, the first remove it, a third process create a new lock (which the file
// system may give the freed inode number), and the second remove that live lock. The judging
// waiter keeps the file open, so its inode number cannot be handed out while it checks that the
// path still names it.
//
// Acquiring blocks the calling thread for up to attempts × pause (about 5 s): asynchronous code
// runs it, and every registry operation, on the blocking pool.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "errors/result.hpp"
#include "runtime/unique_fd.hpp"

namespace vantrel::services {

struct LockWaiting {
  int attempts = 50;
  std::chrono::milliseconds pause{100};
  // How a waiter sleeps between attempts; tests count the sleeps instead.
  std::function<void(std::chrono::milliseconds)> sleep;
  // A lock file still without "pid:ticks" this long after it was created (its holder died
  // before writing) is stolen; younger, its holder is still writing and is waited for.
  std::chrono::seconds unwritten_grace{2};
};

// What the content of someone else's lock file says.
enum class LockHolder {
  Live,       // a valid record of a running process with those start ticks: wait
  Gone,       // a record of a dead or replaced process, or a faulty record: steal
  Unwritten,  // no "pid:ticks" yet (empty, no ':'): wait, unless it is old
};

// Judges lock content: trimmed, split at the first ':', a decimal u32 pid (a leading '+'
// allowed) and decimal u64 start ticks above 0 of a process that exists with those ticks.
LockHolder judge_lock_content(std::string_view content);

class RegistryLock {
 public:
  // Takes the lock: creates the file exclusively (no-follow, 0600) with this process's record.
  // Errors: a symbolic link ("lock path {} is a symlink; refusing to follow"), a file of another
  // user or not regular ("lock file {} is foreign-owned or not regular; refusing to use"),
  // "failed to create lock: {}", and "timeout waiting for registry lock" after the last attempt.
  // A process whose own start ticks cannot be read refuses to take the lock, since its record
  // would look dead to every waiter.
  static Result<RegistryLock> acquire(const std::filesystem::path& lock_path, const LockWaiting& waiting = {});

  RegistryLock(RegistryLock&& other) noexcept;
  RegistryLock& operator=(RegistryLock&& other) noexcept;
  RegistryLock(const RegistryLock&) = delete;
  RegistryLock& operator=(const RegistryLock&) = delete;
  // Releases: removes the lock file, but only while the path still names the file this holder
  // created (one that was stolen and re-created belongs to someone else). Errors are ignored.
  ~RegistryLock();

  const std::filesystem::path& path() const { return path_; }

 private:
  RegistryLock(std::filesystem::path path, runtime::UniqueFd file);
  void release();

  std::filesystem::path path_;
  runtime::UniqueFd file_;  // the lock file this holder created; closed once released or moved from
};

}  // namespace vantrel::services
