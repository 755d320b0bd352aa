#include "session/plan_monitor.hpp"

#include <fmt/format.h>
#include <sys/inotify.h>
#include <time.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <span>
#include <system_error>
#include <utility>

#include "errors/app_error.hpp"
#include "output/debug_log.hpp"
#include "runtime/asio.hpp"
#include "runtime/runtime.hpp"
#include "runtime/unique_fd.hpp"

namespace vantrel::session {

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

constexpr std::string_view log_tag = "PLAN_MONITOR";

// The current time as the file system stamps files: the kernel's coarse clock. A plan created
// just after the monitor started must not look older than the start because the precise clock
// ran ahead of the file system's last tick.
std::chrono::system_clock::time_point coarse_now() {
  struct timespec now {};
  if (::clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0) return std::chrono::system_clock::now();
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec)));
}

// A directory that is itself no symbolic link.
bool is_real_directory(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(fs::symlink_status(path, error));
}

// A work-plan directory and its .claude, both real directories reached without a link.
bool is_unlinked_work_dir(const fs::path& work_dir) {
  return is_real_directory(work_dir) && is_real_directory(work_dir.parent_path());
}

enum class WatchKind { plans, work_plans };

// What the handlers share: a sending end, the start time, and the watched directories by watch
// descriptor. Read-only once the watch runs (the sender is thread-safe).
struct WatchContext {
  runtime::UnboundedSender<CapturedPlan> sender;
  std::chrono::system_clock::time_point started_at;
  std::map<int, std::pair<WatchKind, fs::path>> watches;
};

void handle_plan_file(const fs::path& path, const WatchContext& context) {
  if (path.extension() != ".md") return;
  output::debug_log(log_tag, "DEBUG Plan file event detected: {}", path.string());
  // Plans created before the start, and every plan where the file system keeps no birth time,
  // are not this session's.
  std::optional<std::chrono::system_clock::time_point> born = birth_time(path);
  if (!born || *born < context.started_at) return;
  Result<CapturedPlan> plan = read_plan_file(path);
  if (!plan) {
    output::debug_log(log_tag, "WARN Failed to read plan file: {}", plan.error().message());
    return;
  }
  const std::string slug = plan.value().slug;
  output::debug_log(log_tag, "INFO Captured plan: {}", slug);
  if (!context.sender.send(std::move(plan).value())) {
    output::debug_log(log_tag, "WARN Failed to send plan: {}", "the receiver is gone");
  }
}

void handle_work_plan(const fs::path& path, const WatchContext& context) {
  // The repository may have turned .claude or .claude/work into a link since the watch began.
  if (!is_unlinked_work_dir(path.parent_path()) || !is_work_plan_file(path)) return;
  output::debug_log(log_tag, "DEBUG Work plan event detected: {}", path.string());
  Result<CapturedPlan> plan = read_work_plan(path);
  if (!plan) {
    output::debug_log(log_tag, "WARN Failed to read work plan: {}", plan.error().message());
    return;
  }
  output::debug_log(log_tag, "INFO Captured work plan: {} ({}/{})", plan.value().slug, plan.value().checked_count,
                    plan.value().checkbox_count);
  if (!context.sender.send(std::move(plan).value())) {
    output::debug_log(log_tag, "WARN Failed to send work plan: {}", "the receiver is gone");
  }
}

// Created and changed files: written, attributes changed, or moved in (an editor's save by
// rename).
constexpr std::uint32_t watched_events = IN_CREATE | IN_MODIFY | IN_MOVED_TO | IN_ATTRIB;

// The paths named by one read of inotify events, in order, with the watch each came from.
std::vector<std::pair<WatchKind, fs::path>> event_paths(std::span<const char> bytes, const WatchContext& context) {
  std::vector<std::pair<WatchKind, fs::path>> paths;
  for (std::size_t at = 0; at + sizeof(inotify_event) <= bytes.size();) {
    inotify_event event;
    std::memcpy(&event, bytes.data() + at, sizeof event);
    const char* name = bytes.data() + at + sizeof event;
    if (event.len > bytes.size() - at - sizeof event) break;
    at += sizeof event + event.len;
    if (event.len == 0 || !(event.mask & watched_events) || (event.mask & IN_ISDIR)) continue;
    auto watch = context.watches.find(event.wd);
    if (watch == context.watches.end()) continue;
    paths.emplace_back(watch->second.first, watch->second.second / std::string(name, ::strnlen(name, event.len)));
  }
  return paths;
}

// The inotify descriptor and everything its reader needs. The reader and the closer run on one
// strand, so the close at shutdown never races a read.
struct Watch {
  Watch(asio::io_context& io, runtime::UniqueFd inotify, WatchContext context)
      : strand(asio::make_strand(io)), descriptor(strand, inotify.release()), context(std::move(context)) {}
  asio::strand<asio::io_context::executor_type> strand;
  asio::posix::stream_descriptor descriptor;
  WatchContext context;
};

// Reads events until the descriptor is closed (or fails); the handlers read the files on the
// blocking pool, in the order of the events.
runtime::Task<void> read_events(runtime::Runtime& runtime, std::shared_ptr<Watch> watch) {
  alignas(inotify_event) std::array<char, 16 * 1024> buffer;
  for (;;) {
    auto [error, count] = co_await watch->descriptor.async_read_some(asio::buffer(buffer.data(), buffer.size()),
                                                                     asio::as_tuple(asio::use_awaitable));
    if (error) {
      if (error != asio::error::operation_aborted && error != asio::error::bad_descriptor) {
        output::debug_log(log_tag, "WARN Plan watcher stopped: {}", error.message());
      }
      co_return;
    }
    const auto paths = event_paths(std::span<const char>(buffer.data(), count), watch->context);
    if (paths.empty()) continue;
    co_await runtime.run_blocking([&paths, &watch] {
      for (const auto& [kind, path] : paths) {
        if (kind == WatchKind::plans) {
          handle_plan_file(path, watch->context);
        } else {
          handle_work_plan(path, watch->context);
        }
      }
    });
  }
}

runtime::Task<void> close_at_shutdown(runtime::Runtime& runtime, std::shared_ptr<Watch> watch) {
  co_await runtime.shutdown_signal().wait();
  boost::system::error_code ignored;
  watch->descriptor.close(ignored);
}

// Runs `task` on the watch's strand; the runtime tracks it like any task it spawned, so its stop
// waits for it.
runtime::Task<void> on_strand(std::shared_ptr<Watch> watch, runtime::Task<void> task) {
  co_await asio::co_spawn(watch->strand, std::move(task), asio::use_awaitable);
}

}  // namespace

PlanMonitor::PlanMonitor(std::optional<fs::path> project_dir, const HomeLookup& home) {
  if (std::optional<fs::path> directory = home()) plans_dir_ = *directory / ".claude" / "plans";
  if (project_dir) work_dir_ = *project_dir / ".claude" / "work";

  std::error_code error;
  if (!plans_dir_) {
    output::debug_log(log_tag, "WARN No home directory: the agent's plans directory is not watched");
  } else if (!fs::exists(*plans_dir_, error)) {
    fs::create_directories(*plans_dir_, error);
    if (error) output::debug_log(log_tag, "WARN Failed to create plans directory: {}", error.message());
  }
  if (work_dir_ && !fs::exists(fs::symlink_status(*work_dir_, error)) && is_real_directory(work_dir_->parent_path())) {
    fs::create_directory(*work_dir_, error);
    if (error) output::debug_log(log_tag, "WARN Failed to create work directory: {}", error.message());
  }
  started_at_ = coarse_now();
  output::debug_log(log_tag, "INFO Initialized PlanMonitor for directory: {} work_dir: {}",
                    plans_dir_ ? plans_dir_->string() : "none", work_dir_ ? work_dir_->string() : "none");
}

std::optional<fs::path> PlanMonitor::usable_work_dir() const {
  if (!work_dir_) return std::nullopt;
  std::error_code error;
  if (!fs::exists(fs::symlink_status(*work_dir_, error))) return std::nullopt;
  if (!is_unlinked_work_dir(*work_dir_)) {
    output::debug_log(log_tag, "WARN Work plan directory {} is reached through a symbolic link; not read",
                      work_dir_->string());
    return std::nullopt;
  }
  return work_dir_;
}

std::vector<CapturedPlan> PlanMonitor::scan_work_plans() const {
  std::vector<CapturedPlan> plans;
  std::optional<fs::path> directory = usable_work_dir();
  if (!directory) return plans;
  std::error_code error;
  fs::directory_iterator entries(*directory, error);
  if (error) {
    output::debug_log(log_tag, "WARN Failed to read work dir: {}", error.message());
    return plans;
  }
  for (auto entry = entries; entry != fs::directory_iterator(); entry.increment(error)) {
    if (error) break;
    const fs::path path = entry->path();
    if (!is_work_plan_file(path)) continue;
    Result<CapturedPlan> plan = read_work_plan(path);
    if (!plan) {
      output::debug_log(log_tag, "WARN Failed to read work plan {}: {}", path.string(), plan.error().message());
      continue;
    }
    output::debug_log(log_tag, "DEBUG Startup scan: work plan slug={} {}/{}", plan.value().slug,
                      plan.value().checked_count, plan.value().checkbox_count);
    plans.push_back(std::move(plan).value());
  }
  return plans;
}

Result<PlanReceiver> PlanMonitor::start(runtime::Runtime& runtime) const {
  auto [sender, receiver] = runtime::unbounded_channel<CapturedPlan>(runtime);
  output::debug_log(log_tag, "INFO Starting plan monitor for {}", plans_dir_ ? plans_dir_->string() : "none");
  runtime::UniqueFd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!inotify.open()) return AppError::other("Failed to create plan file watcher: " + system_message(errno));

  WatchContext context{std::move(sender), started_at_, {}};
  if (plans_dir_) {
    const int wd = ::inotify_add_watch(inotify.get(), plans_dir_->c_str(), watched_events | IN_ONLYDIR);
    if (wd < 0) return AppError::other("Failed to start watching plans directory: " + system_message(errno));
    context.watches[wd] = {WatchKind::plans, *plans_dir_};
  }
  if (std::optional<fs::path> work = usable_work_dir()) {
    const int wd = ::inotify_add_watch(inotify.get(), work->c_str(), watched_events | IN_ONLYDIR | IN_DONT_FOLLOW);
    if (wd < 0) return AppError::other("Failed to start watching work plans directory: " + system_message(errno));
    context.watches[wd] = {WatchKind::work_plans, *work};
    output::debug_log(log_tag, "INFO Work plan watcher started for {}", work->string());
  }
  auto watch =
      std::make_shared<Watch>(runtime::RuntimeAccess::io_context(runtime), std::move(inotify), std::move(context));
  runtime.spawn(on_strand(watch, read_events(runtime, watch)));
  runtime.spawn(on_strand(watch, close_at_shutdown(runtime, watch)));
  return std::move(receiver);
}

std::optional<CapturedPlan> PlanMonitor::pick_active_plan(const std::vector<CapturedPlan>& plans) {
  // The newest of the work plans, else of the agent's plans; on equal times the earlier in the
  // list, as a stable newest-first sort would have it.
  for (PlanSource source : {PlanSource::WorkPlan, PlanSource::ClaudeCode}) {
    const CapturedPlan* best = nullptr;
    for (const CapturedPlan& plan : plans) {
      if (plan.source == source && (!best || plan.modified_at > best->modified_at)) best = &plan;
    }
    if (best) return *best;
  }
  return std::nullopt;
}

}  // namespace vantrel::session
