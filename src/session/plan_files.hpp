#pragma once
// The agent's plan files: Markdown in its own plans directory (~/.claude/plans, the user's) and
// in the project's work-plan directory (.claude/work, which comes with the repository).
//
// A work plan belongs to whatever repository was cloned, so it is read only as a regular file
// reached without a symbolic link, at most work_plan_size_limit bytes: a clone cannot have, say,
// ~/.ssh/id_rsa read and uploaded through a link named notes.md.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "errors/result.hpp"

namespace vantrel::session {

enum class PlanSource { ClaudeCode, WorkPlan };

// "ClaudeCode" or "WorkPlan".
std::string_view plan_source_text(PlanSource source);

struct CapturedPlan {
  std::string slug;            // the file name without its last extension
  std::filesystem::path path;  // as the event or the listing named it
  std::string content;
  std::chrono::system_clock::time_point created_at;  // birth time, else the modification time
  std::chrono::system_clock::time_point modified_at;
  std::uint32_t step_count = 0;
  std::uint32_t checked_count = 0;   // work plans only
  std::uint32_t checkbox_count = 0;  // work plans only
  PlanSource source = PlanSource::ClaudeCode;
};

inline constexpr std::size_t work_plan_size_limit = std::size_t{1} << 20;
// The user's own plans follow links but are still bounded.
inline constexpr std::size_t plan_file_size_limit = std::size_t{16} << 20;

// Lines that begin (after Unicode white space) with one or more numeric characters and a ".":
// "1. Do it", "  12. Next", "3." count; "1) x", "Step 1.", "1 . x" and "a. b" do not.
std::uint32_t count_plan_steps(std::string_view text);

struct CheckboxCount {
  std::uint32_t checked = 0;
  std::uint32_t all = 0;
};
// Lines that begin (after white space) with "-", "*" or "+", one space and "[ ]", "[x]" or "[X]".
CheckboxCount count_plan_checkboxes(std::string_view text);

// A work plan: a regular file that is not a symbolic link, named "*.md" in UTF-8, not
// "progress-*".
bool is_work_plan_file(const std::filesystem::path& path);

// One work plan, read as above. Errors: "Failed to read work plan file: {}" (with the reason),
// "Failed to extract plan slug".
Result<CapturedPlan> read_work_plan(const std::filesystem::path& path);

// One plan of the agent's plans directory (links followed, no checkboxes counted). Errors:
// "Failed to read plan file: {}" (with the reason), "Failed to extract plan slug".
Result<CapturedPlan> read_plan_file(const std::filesystem::path& path);

// The plan file's birth time, when the file system reports one.
std::optional<std::chrono::system_clock::time_point> birth_time(const std::filesystem::path& path);

}  // namespace vantrel::session
