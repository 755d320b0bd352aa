/*
 * Turns Markdown plan files into CapturedPlan values and counts their numbered steps and
 * checkboxes. Both public readers go through read_plan, where the kind of plan picks the size
 * limit, the link rule and whether checkboxes are counted. The content is read first, then the
 * times are looked up by path, and the counts are taken from the text in memory. No state is kept
 * between calls.
 */
#include "session/plan_files.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "output/debug_log.hpp"
#include "text/char_class.hpp"
#include "text/text_file.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"

namespace vantrel::session {

namespace {

// Each line of the text (split at "\n", a "\r" before it removed) without its leading white
// space.
template <typename F>
void for_each_trimmed_line(std::string_view text, F&& visit) {
  // A final "\n" adds no empty last line, because the loop ends once the text is used up:
  // "a\n\nb\n" visits "a", "" and "b".
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    while (std::size_t space = text::leading_white_space(line)) line.remove_prefix(space);
    visit(line);
  }
}

// Walks whole UTF-8 characters, since a numeric character may take several bytes. "12. Next" stops
// at offset 2, on the "."; ".x" fails because no number came first, and "12" fails the size test
// that keeps line[at] in range.
bool is_step(std::string_view line) {
  std::size_t at = 0;
  while (at < line.size()) {
    const text::DecodedCharacter c = text::decode_utf8_at(line, at);
    if (!c.valid || !text::is_numeric(c.code_point)) break;
    at += c.length;
  }
  return at > 0 && at < line.size() && line[at] == '.';
}

std::chrono::system_clock::time_point time_point_of(const struct statx_timestamp& stamp) {
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(stamp.tv_sec) + std::chrono::nanoseconds(stamp.tv_nsec)));
}

struct PlanTimes {
  std::chrono::system_clock::time_point created_at;
  std::chrono::system_clock::time_point modified_at;
};

// follow_links must match the link rule the content was read with, or the times could describe a
// link instead of its target.
Result<PlanTimes> plan_times(const std::filesystem::path& path, bool follow_links) {
  struct statx status {};
  const int flags = follow_links ? 0 : AT_SYMLINK_NOFOLLOW;
  if (::statx(AT_FDCWD, path.c_str(), flags, STATX_MTIME | STATX_BTIME, &status) != 0) {
    return AppError::io(std::error_code(errno, std::generic_category()));
  }
  // statx can succeed without supplying a birth time, so both fields start as the modification
  // time and stx_mask decides whether created_at is replaced.
  PlanTimes times{time_point_of(status.stx_mtime), time_point_of(status.stx_mtime)};
  if (status.stx_mask & STATX_BTIME) times.created_at = time_point_of(status.stx_btime);
  return times;
}

enum class PlanKind { work_plan, plan_file };

Result<CapturedPlan> read_plan(const std::filesystem::path& path, PlanKind kind) {
  const bool work = kind == PlanKind::work_plan;
  text::FileReadRules rules;
  rules.max_bytes = work ? work_plan_size_limit : plan_file_size_limit;
  rules.final_link = work ? text::FinalLink::refuse : text::FinalLink::follow;
  text::FileRead read = text::read_utf8_file(path, rules);
  if (!read.content) {
    return AppError::other(fmt::format("{}: {}: {}",
                                       work ? "Failed to read work plan file" : "Failed to read plan file",
                                       path.string(), read.message));
  }
  Result<PlanTimes> times = plan_times(path, !work);
  if (!times) return times.error();
  const std::string stem = path.filename().stem().string();
  // File names on Linux are plain bytes, and neither reader calls is_work_plan_file first, so the
  // encoding is checked here.
  if (!text::is_valid_utf8(stem)) return AppError::other("Failed to extract plan slug");

  CapturedPlan plan;
  plan.slug = stem;
  plan.path = path;
  plan.content = std::move(*read.content);
  plan.created_at = times.value().created_at;
  plan.modified_at = times.value().modified_at;
  // Counts from plan.content, as read.content has been moved from by now.
  plan.step_count = count_plan_steps(plan.content);
  plan.source = work ? PlanSource::WorkPlan : PlanSource::ClaudeCode;
  // For other plans both checkbox fields stay 0, which means not counted rather than none found.
  if (work) {
    const CheckboxCount boxes = count_plan_checkboxes(plan.content);
    plan.checked_count = boxes.checked;
    plan.checkbox_count = boxes.all;
    output::debug_log("PLAN_MONITOR", "DEBUG Read work plan: slug={}, steps={}, checkboxes={}/{}, size={}", plan.slug,
                      plan.step_count, plan.checked_count, plan.checkbox_count, plan.content.size());
  } else {
    output::debug_log("PLAN_MONITOR", "DEBUG Read plan file: slug={}, steps={}, size={}", plan.slug, plan.step_count,
                      plan.content.size());
  }
  return plan;
}

}  // namespace

std::string_view plan_source_text(PlanSource source) {
  return source == PlanSource::WorkPlan ? "WorkPlan" : "ClaudeCode";
}

std::uint32_t count_plan_steps(std::string_view text) {
  std::uint32_t steps = 0;
  for_each_trimmed_line(text, [&](std::string_view line) { steps += is_step(line) ? 1 : 0; });
  return steps;
}

CheckboxCount count_plan_checkboxes(std::string_view text) {
  CheckboxCount count;
  for_each_trimmed_line(text, [&](std::string_view line) {
    // Five bytes is the shortest match, "- [x]", and testing the size first keeps the indexing and
    // substr in range. With two spaces, "-  [x]", the box would be " [x" and is not counted.
    if (line.size() < 5 || (line[0] != '-' && line[0] != '*' && line[0] != '+') || line[1] != ' ') return;
    const std::string_view box = line.substr(2, 3);
    if (box == "[ ]") {
      ++count.all;
    } else if (box == "[x]" || box == "[X]") {
      ++count.all;
      ++count.checked;
    }
  });
  return count;
}

bool is_work_plan_file(const std::filesystem::path& path) {
  std::error_code error;
  // symlink_status reports on a link itself, so a link to a regular file is rejected.
  const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
  if (error || !std::filesystem::is_regular_file(status)) return false;
  const std::filesystem::path name = path.filename();
  // The comparison is case-sensitive, and a file named just ".md" has an empty extension, so both
  // it and "A.MD" are refused.
  if (name.extension() != ".md" || !text::is_valid_utf8(name.native())) return false;
  return !name.native().starts_with("progress-");
}

Result<CapturedPlan> read_work_plan(const std::filesystem::path& path) {
  return read_plan(path, PlanKind::work_plan);
}

Result<CapturedPlan> read_plan_file(const std::filesystem::path& path) {
  return read_plan(path, PlanKind::plan_file);
}

std::optional<std::chrono::system_clock::time_point> birth_time(const std::filesystem::path& path) {
  struct statx status {};
  // Flags of 0 follow a final link, so the time is that of the target.
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &status) != 0) return std::nullopt;
  if (!(status.stx_mask & STATX_BTIME)) return std::nullopt;
  return time_point_of(status.stx_btime);
}

}  // namespace vantrel::session
