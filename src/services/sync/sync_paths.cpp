/*
 * Supplies the file access of the synchronisation, together with its default clock and log.
 * Writing first walks the parent directory component by component, then replaces the file
 * atomically; reading separates an absent file from one that must not or cannot be read. Failures
 * surface as AppError Io. The path test at the end works on the text of paths alone and leaves
 * links to the directory walk.
 */
#include "services/sync/sync_paths.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "errors/app_error.hpp"
#include "output/debug_log.hpp"
#include "runtime/atomic_file.hpp"
#include "text/text_file.hpp"

namespace vantrel::services {

namespace fs = std::filesystem;

namespace {

AppError io_error(const fs::path& path, int error) {
  return AppError::io(fmt::format("{}: {}", path.string(), std::error_code(error, std::generic_category()).message()));
}

}  // namespace

SyncHooks SyncHooks::system() {
  return {[] { return std::chrono::system_clock::now(); },
          [](std::string_view component, std::string_view message) { output::debug_log(component, message); }};
}

void SyncHooks::log_error(std::string_view context, std::string_view message) const {
  log("ERROR", fmt::format("[{}] {}", context, message));
}

SyncPaths SyncPaths::make(std::shared_ptr<ApiClient> api) {
  SyncPaths paths;
  paths.api = std::move(api);
  return paths;
}

void ensure_real_directory(const fs::path& dir) {
  fs::path walked;
  for (const fs::path& part : dir) {
    // Each prefix is examined in turn: for ".claude/skills/x" these are ".claude",
    // ".claude/skills" and the whole path. Checking only the last would let the system follow a
    // link higher up.
    walked /= part;
    if (part == walked.root_path() || part == walked.root_name() || part == "/" || part == ".") continue;
    struct stat status {};
    // lstat reports on the link itself, where stat would report on its destination and hide it.
    if (::lstat(walked.c_str(), &status) == 0) {
      if (S_ISLNK(status.st_mode)) {
        throw AppError::io(fmt::format("{} is a symbolic link; refusing to write through it", walked.string()));
      }
      if (!S_ISDIR(status.st_mode)) throw AppError::io(fmt::format("{} is not a directory", walked.string()));
      continue;
    }
    if (errno != ENOENT) throw io_error(walked, errno);
    // EEXIST is no failure here, as someone else may have created the entry since the lstat above.
    // The second lstat then decides, and refuses a link or file that appeared in between.
    if (::mkdir(walked.c_str(), 0777) != 0 && errno != EEXIST) throw io_error(walked, errno);
    // Made by another process meanwhile: judged like any existing entry.
    if (::lstat(walked.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
      throw AppError::io(fmt::format("{} is not a directory", walked.string()));
    }
  }
}

void write_sync_file(const fs::path& path, std::string_view content) {
  if (path.has_parent_path()) ensure_real_directory(path.parent_path());
  if (std::error_code error = runtime::write_file_atomically(path, content)) {
    throw AppError::io(fmt::format("{}: {}", path.string(), error.message()));
  }
}

std::optional<std::string> read_sync_file(const fs::path& path, std::size_t max_bytes) {
  text::FileRead read =
      text::read_utf8_file(path, {.max_bytes = max_bytes, .final_link = text::FinalLink::refuse, .owner = {}});
  // Absence is tested before the missing content, so that it gives none instead of an error.
  if (read.missing()) return std::nullopt;
  if (!read.content) {
    // The reader's own sentences name the path; the system's text does not.
    if (read.failure == text::FileReadFailure::system || read.failure == text::FileReadFailure::not_utf8) {
      throw AppError::io(fmt::format("{}: {}", path.string(), read.message));
    }
    throw AppError::io(read.message);
  }
  return std::move(read.content);
}

bool is_direct_child(const fs::path& path, const fs::path& dir) {
  // With the directory ".claude/agents", the path ".claude/agents/x.md" passes, while
  // ".claude/agents/a/x.md" fails because its parent is ".claude/agents/a".
  const fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return false;
  return path.parent_path().lexically_normal() == dir.lexically_normal() &&
         path.lexically_normal().parent_path() == dir.lexically_normal();
}

}  // namespace vantrel::services
