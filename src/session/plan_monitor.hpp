#pragma once
// The plan monitor: finds the agent's plan files and hands every created or changed one on.
//
//   session::PlanMonitor monitor(project_dir);                   // prepares the directories
//   auto active = session::PlanMonitor::pick_active_plan(monitor.scan_work_plans());
//   Result<PlanReceiver> plans = monitor.start(runtime);        // then, while the session runs:
//   while (auto plan = co_await plans.value().receive()) upload(*plan);
//
// Two directories: the agent's own plans (~/.claude/plans, shared by all the user's projects),
// of which only plans created after the monitor started are taken, and the project's work plans
// (.claude/work), taken whenever they change. The watch is one inotify descriptor read by a task
// on the shared runtime; files are read on the blocking pool. It runs until the runtime shuts
// down; the channel then closes. Messages go to the debug log under PLAN_MONITOR with their
// level ("INFO", "WARN", "DEBUG").
//
// A work plan comes with whatever repository was cloned: a .claude or .claude/work that is a
// symbolic link is never created in, scanned or watched, and the files are read as plan_files.hpp
// says (no link, at most 1 MiB).

#include <chrono>
#include <filesystem>
#include <optional>
#include <vector>

#include "errors/result.hpp"
#include "runtime/unbounded_channel.hpp"
#include "session/agent_files.hpp"
#include "session/plan_files.hpp"

namespace vantrel::runtime {
class Runtime;
}

namespace vantrel::session {

using PlanReceiver = runtime::UnboundedReceiver<CapturedPlan>;

class PlanMonitor {
 public:
  // Creates ~/.claude/plans when it is missing, and the project's .claude/work when the
  // project has a .claude directory; failures are warned and construction goes on.
  explicit PlanMonitor(std::optional<std::filesystem::path> project_dir, const HomeLookup& home = process_home());

  // None without a home directory.
  const std::optional<std::filesystem::path>& plans_dir() const { return plans_dir_; }
  // None without a project directory; present even when the directory does not exist.
  const std::optional<std::filesystem::path>& work_dir() const { return work_dir_; }
  std::chrono::system_clock::time_point started_at() const { return started_at_; }

  // The work plans there are now, in listing order; unreadable ones are warned and skipped.
  std::vector<CapturedPlan> scan_work_plans() const;

  // Starts watching; the receiver gets every captured plan, until the runtime shuts down. Errors:
  // "Failed to create plan file watcher", "Failed to start watching plans directory" and "Failed
  // to start watching work plans directory", each with the system's reason; nothing is watched
  // then. A work-plan directory created after the start is not watched.
  Result<PlanReceiver> start(runtime::Runtime& runtime) const;

  // The most recently modified work plan, else the most recently modified plan of the agent's
  // directory (ties: the earlier in the list); none for an empty list.
  static std::optional<CapturedPlan> pick_active_plan(const std::vector<CapturedPlan>& plans);

 private:
  // The work directory, when it exists as a real directory reached without a link.
  std::optional<std::filesystem::path> usable_work_dir() const;

  std::optional<std::filesystem::path> plans_dir_;
  std::optional<std::filesystem::path> work_dir_;
  std::chrono::system_clock::time_point started_at_;
};

}  // namespace vantrel::session
