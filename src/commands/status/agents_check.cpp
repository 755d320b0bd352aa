#include "commands/status/agents_check.hpp"

#include <dirent.h>
#include <fmt/format.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <system_error>

namespace vantrel::commands::status {
namespace fs = std::filesystem;

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// The number of entries named "*.md" in the directory, or none when it cannot be opened.
// A failed read of the listing ends the count with the entries read so far.
std::optional<std::size_t> count_md_entries(const fs::path& dir) {
  std::unique_ptr<DIR, DirCloser> listing(::opendir(dir.c_str()));
  if (!listing) return std::nullopt;
  std::size_t count = 0;
  while (const dirent* entry = ::readdir(listing.get())) {
    if (has_md_extension(entry->d_name)) ++count;
  }
  return count;
}

}  // namespace

bool has_md_extension(std::string_view name) {
  if (name == "..") return false;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return name.substr(dot + 1) == "md";
}

StatusCheck agents_item(const fs::path& working_dir) {
  const fs::path agents_dir = working_dir / ".claude" / "agents";
  std::error_code error;
  if (!fs::exists(agents_dir, error) || error) return {CheckState::Inactive, "not synced"};
  const std::optional<std::size_t> count = count_md_entries(agents_dir);
  if (!count) return {CheckState::Warning, "cannot read agents"};
  if (*count == 0) return {CheckState::Inactive, "0 synced"};
  return {CheckState::Ok, fmt::format("{} synced", *count)};
}

// The relative path: a working directory that is gone reads as "cannot be examined".
StatusCheck agents_item() {
  return agents_item(fs::path());
}

}  // namespace vantrel::commands::status
