#include "services/instances/registry_lock.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <thread>

#include "output/debug_log.hpp"
#include "runtime/owned_file.hpp"
#include "runtime/process_liveness.hpp"
#include "runtime/unique_fd.hpp"
#include "services/instances/own_process.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"

namespace vantrel::services {

namespace fs = std::filesystem;

namespace {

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

// What the file at the lock path tells a process that failed to create it.
struct Inspection {
  enum class Next { Wait, Steal, Retry } next = Next::Wait;
  dev_t device = 0;  // identity of the inspected file, so that a steal removes only that one
  ino_t inode = 0;
};

bool is_old(const struct stat& status, std::chrono::seconds grace) {
  auto modified = std::chrono::system_clock::from_time_t(status.st_mtim.tv_sec);
  return std::chrono::system_clock::now() - modified >= grace;
}

Result<Inspection> inspect_lock_file(const fs::path& path, const LockWaiting& waiting) {
  runtime::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd.open()) {
    if (errno == ELOOP)
      return AppError::other(fmt::format("lock path {} is a symlink; refusing to follow", path.string()));
    if (errno == ENOENT) return Inspection{Inspection::Next::Retry};
    return AppError::io(std::error_code(errno, std::generic_category()));
  }
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) {
    return AppError::other(fmt::format("lock file {} is foreign-owned or not regular; refusing to use", path.string()));
  }
  Result<std::string> content = runtime::read_open_file(fd.get());
  LockHolder holder =
      content && text::is_valid_utf8(content.value()) ? judge_lock_content(content.value()) : LockHolder::Unwritten;
  bool steal =
      holder == LockHolder::Gone || (holder == LockHolder::Unwritten && is_old(status, waiting.unwritten_grace));
  return Inspection{steal ? Inspection::Next::Steal : Inspection::Next::Wait, status.st_dev, status.st_ino};
}

// Removes the stale lock file, unless another process has replaced it since it was judged.
void remove_stale_lock(const fs::path& path, const Inspection& inspected) {
  output::debug_log("REGISTRY", "stealing stale registry lock");
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return;
  if (status.st_dev == inspected.device && status.st_ino == inspected.inode) ::unlink(path.c_str());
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
      return RegistryLock(lock_path, std::move(content));
    }
    if (errno != EEXIST) return AppError::other(fmt::format("failed to create lock: {}", std::strerror(errno)));
    Result<Inspection> inspected = inspect_lock_file(lock_path, waiting);
    if (!inspected) return inspected.error();
    switch (inspected.value().next) {
      case Inspection::Next::Retry:
        break;
      case Inspection::Next::Steal:
        remove_stale_lock(lock_path, inspected.value());
        break;
      case Inspection::Next::Wait:
        if (attempt == waiting.attempts) break;
        if (waiting.sleep) {
          waiting.sleep(waiting.pause);
        } else {
          std::this_thread::sleep_for(waiting.pause);
        }
        break;
    }
  }
  return AppError::other("timeout waiting for registry lock");
}

RegistryLock::RegistryLock(fs::path path, std::string content) : path_(std::move(path)), content_(std::move(content)) {}

RegistryLock::RegistryLock(RegistryLock&& other) noexcept
    : path_(std::move(other.path_)), content_(std::exchange(other.content_, {})) {}

RegistryLock& RegistryLock::operator=(RegistryLock&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    content_ = std::exchange(other.content_, {});
  }
  return *this;
}

RegistryLock::~RegistryLock() {
  release();
}

void RegistryLock::release() {
  if (content_.empty()) return;
  std::string mine = std::exchange(content_, {});
  runtime::UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd.open()) return;
  Result<std::string> content = runtime::read_open_file(fd.get());
  if (content && content.value() == mine) ::unlink(path_.c_str());
}

}  // namespace vantrel::services
