#include "services/instances/registry_lock.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <thread>

#include "output/debug_log.hpp"
#include "runtime/owned_file.hpp"
#include "runtime/process_liveness.hpp"
#include "services/instances/own_process.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"

namespace vantrel::services {

namespace fs = std::filesystem;

namespace {

// A holder's record is "{u32}:{u64}"; anything much longer is not one.
constexpr std::size_t max_record_bytes = 256;

// A decimal number with an optional leading '+' and nothing else.
template <class Number>
std::optional<Number> parse_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  Number value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool is_old(const struct stat& status, std::chrono::seconds grace) {
  auto modified = std::chrono::system_clock::from_time_t(status.st_mtim.tv_sec);
  return std::chrono::system_clock::now() - modified >= grace;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `path` still names the open file `fd`. While the file is open its inode cannot be
// handed to a new file, so equal numbers mean the same file.
bool path_names(const fs::path& path, int fd) {
  struct stat at_path {};
  struct stat open_file {};
  return ::lstat(path.c_str(), &at_path) == 0 && ::fstat(fd, &open_file) == 0 && same_file(at_path, open_file);
}

// Takes the exclusive flock of one lock file. Waiters that judge a lock file, and its holder
// when it releases it, take it first, so that a judgement and the removal that follows it are
// one step: no two stealers remove the same stale file, and none removes the file that
// replaced it.
void lock_file_guard(int fd) {
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
}

enum class Next { Wait, Retry };

// Looks at the lock file that a process failed to create and removes it when its holder is
// gone: Retry when the path is free again (removed here or by someone else), Wait while a
// live holder keeps it.
Result<Next> judge_and_steal(const fs::path& path, const LockWaiting& waiting) {
  runtime::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd.open()) {
    if (errno == ELOOP)
      return AppError::other(fmt::format("lock path {} is a symlink; refusing to follow", path.string()));
    if (errno == ENOENT) return Next::Retry;
    return AppError::io(std::error_code(errno, std::generic_category()));
  }
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) {
    return AppError::other(fmt::format("lock file {} is foreign-owned or not regular; refusing to use", path.string()));
  }
  lock_file_guard(fd.get());
  // Another waiter may have judged and removed this file while this one waited for the guard.
  if (!path_names(path, fd.get())) return Next::Retry;
  Result<std::string> content = runtime::read_open_file(fd.get(), max_record_bytes);
  LockHolder holder =
      content && text::is_valid_utf8(content.value()) ? judge_lock_content(content.value()) : LockHolder::Unwritten;
  if (holder == LockHolder::Live) return Next::Wait;
  if (holder == LockHolder::Unwritten && !is_old(status, waiting.unwritten_grace)) return Next::Wait;
  output::debug_log("REGISTRY", "stealing stale registry lock");
  ::unlink(path.c_str());
  return Next::Retry;
}

void write_ignoring_errors(int fd, std::string_view content) {
  while (!content.empty()) {
    ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    content.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

LockHolder judge_lock_content(std::string_view content) {
  std::string_view text = text::trim_white_space(content);
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return LockHolder::Unwritten;
  std::optional<std::uint32_t> pid = parse_decimal<std::uint32_t>(text.substr(0, colon));
  std::optional<std::uint64_t> ticks = parse_decimal<std::uint64_t>(text.substr(colon + 1));
  if (!pid || !ticks || *ticks == 0) return LockHolder::Gone;
  return runtime::recorded_process_is_running({*pid, *ticks, ""}) ? LockHolder::Live : LockHolder::Gone;
}

Result<RegistryLock> RegistryLock::acquire(const fs::path& lock_path, const LockWaiting& waiting) {
  runtime::RecordedProcess self = own_process_identity();
  if (self.start_ticks == 0) {
    return AppError::other(
        fmt::format("cannot read this process's start time; refusing to take registry lock {}", lock_path.string()));
  }
  std::string content = fmt::format("{}:{}", self.pid, self.start_ticks);
  for (int attempt = 1; attempt <= waiting.attempts; ++attempt) {
    runtime::UniqueFd created(::open(lock_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (created.open()) {
      write_ignoring_errors(created.get(), content);
      return RegistryLock(lock_path, std::move(created));
    }
    if (errno != EEXIST) return AppError::other(fmt::format("failed to create lock: {}", std::strerror(errno)));
    Result<Next> next = judge_and_steal(lock_path, waiting);
    if (!next) return next.error();
    if (next.value() == Next::Retry || attempt == waiting.attempts) continue;
    if (waiting.sleep) {
      waiting.sleep(waiting.pause);
    } else {
      std::this_thread::sleep_for(waiting.pause);
    }
  }
  return AppError::other("timeout waiting for registry lock");
}

RegistryLock::RegistryLock(fs::path path, runtime::UniqueFd file) : path_(std::move(path)), file_(std::move(file)) {}

RegistryLock::RegistryLock(RegistryLock&& other) noexcept = default;

RegistryLock& RegistryLock::operator=(RegistryLock&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    file_ = std::move(other.file_);
  }
  return *this;
}

RegistryLock::~RegistryLock() {
  release();
}

void RegistryLock::release() {
  if (!file_.open()) return;
  // Under the guard a waiter cannot be between judging this file and removing it.
  lock_file_guard(file_.get());
  if (path_names(path_, file_.get())) ::unlink(path_.c_str());
  file_.close();
}

}  // namespace vantrel::services
