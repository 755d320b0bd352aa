#pragma once

// Files the blueprint commands write for the agent inside the user's repository: the plan files
// in ".claude/work" and the task context file in ".claude". A cloned repository decides what lies
// at those paths, so nothing here follows a symbolic link below the top level: every directory
// on the way is opened without following one (and created when missing), and the file is written
// whole to a new file of its own (O_CREAT|O_EXCL|O_NOFOLLOW) that is then renamed over the name,
// so a link planted at the name is replaced, never written through, and a reader never sees half
// a file.
//
//   if (auto failure = write_repo_file(top, {".claude", "work"}, "plan-x.md", text)) …

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::commands::blueprint {

struct RepoFileFailure {
  // Creating a missing directory failed (`directory` step), or anything after it: opening an
  // existing entry that is not a real directory, writing, renaming (`write` step).
  enum class Step { directory, write } step;
  std::string reason;  // the system's error text, or why the path was refused
};

// Writes `content` to `top`/`directories…`/`name`. `name` must be one path component (no "/",
// not "." or ".."), else the write step fails without touching anything.
std::optional<RepoFileFailure> write_repo_file(const std::filesystem::path& top,
                                               const std::vector<std::string>& directories, std::string_view name,
                                               std::string_view content);

// Removes `top`/`directories…`/`name` without following a link on the way (a link at `name` is
// removed itself). None when nothing was there; the reason when it could not be removed.
struct RepoFileRemoval {
  bool removed = false;
  std::optional<std::string> failure;
};
RepoFileRemoval remove_repo_file(const std::filesystem::path& top, const std::vector<std::string>& directories,
                                 std::string_view name);

}  // namespace vantrel::commands::blueprint
