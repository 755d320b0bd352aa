/*
 * Writes and removes single files below a top directory by walking down one directory at a time,
 * holding a descriptor for the current one and resolving the next name against it. Both public
 * functions first check the file name, then call walk, and then act relative to the descriptor it
 * returns. Writing goes to a temporary file that is synced, closed and renamed, in that order; a
 * failure on the way removes the temporary. Errors come back as values with a reason.
 */
#include "commands/blueprint/repo_files.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <system_error>

#include "errors/app_error.hpp"
#include "runtime/unique_fd.hpp"

namespace vantrel::commands::blueprint {
namespace {

namespace fs = std::filesystem;

// A NUL is refused because the name later goes through c_str(), where the system would see only
// the part before it: a different name from the one checked.
bool single_component(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// Opens `name` inside `parent` as a real directory; a link, or anything but a directory, is
// refused with a sentence naming `shown_path`.
std::optional<std::string> open_directory(int parent, const std::string& name, const fs::path& shown_path,
                                          runtime::UniqueFd& out) {
  const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    out = runtime::UniqueFd(fd);
    return std::nullopt;
  }
  // Saved at once, since the fstatat below may overwrite errno. That call only picks a clearer
  // sentence; the open has already failed and is not tried again.
  const int error = errno;
  struct stat status {};
  if (::fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(status.st_mode)) {
      return fmt::format("{} is a symbolic link; refusing to write through it", shown_path.string());
    }
    if (!S_ISDIR(status.st_mode)) return fmt::format("{} is not a directory", shown_path.string());
  }
  return system_message(error);
}

// On success `directory` is the last directory of the path, or the top itself when the list is
// empty. Callers must look at `missing` and `failure` before using it, because a walk that stopped
// early leaves it at the last directory reached.
struct Walk {
  runtime::UniqueFd directory;
  std::optional<RepoFileFailure> failure;
  bool missing = false;  // a directory on the way does not exist (only when not creating)
};

Walk walk(const fs::path& top, const std::vector<std::string>& directories, bool create) {
  Walk result;
  // The top is opened without O_NOFOLLOW, so it may itself be reached through a link; the refusal
  // of links starts with the parts below it.
  const int top_fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (top_fd < 0) {
    result.failure = RepoFileFailure{RepoFileFailure::Step::write, system_message(errno)};
    return result;
  }
  result.directory = runtime::UniqueFd(top_fd);
  fs::path shown = top;
  for (const std::string& part : directories) {
    shown /= part;
    // EEXIST says only that something has the name, perhaps a file or a link; open_directory then
    // decides whether it will do. Creating first and looking afterwards also copes with another
    // process making the directory at the same moment.
    if (create && ::mkdirat(result.directory.get(), part.c_str(), 0777) != 0 && errno != EEXIST) {
      result.failure = RepoFileFailure{RepoFileFailure::Step::directory, system_message(errno)};
      return result;
    }
    runtime::UniqueFd next;
    struct stat status {};
    // Only a plain ENOENT counts as missing. Other errors fall through to open_directory, which
    // reports them.
    if (!create && ::fstatat(result.directory.get(), part.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 &&
        errno == ENOENT) {
      result.missing = true;
      return result;
    }
    if (auto refused = open_directory(result.directory.get(), part, shown, next)) {
      result.failure = RepoFileFailure{RepoFileFailure::Step::write, *refused};
      return result;
    }
    // The child becomes the parent for the next part. As the descriptor stays bound to the
    // directory itself, renaming or swapping a path already passed does not divert the rest of the
    // walk.
    result.directory = std::move(next);
  }
  return result;
}

// The temporary lies beside its target, because a rename cannot cross file systems. With process
// 4242 and a random value of 255, "plan-x.md" gives ".plan-x.md.4242-00000000000000ff.tmp".
std::string temporary_name(std::string_view name) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  return fmt::format(".{}.{}-{:016x}.tmp", name, ::getpid(), random());
}

// One write may take fewer bytes than asked, so the loop continues from the count so far and
// repeats a call that a signal interrupted. The fsync reports late disk errors before the caller
// renames the file into place.
std::optional<std::string> write_whole(int fd, std::string_view content) {
  std::size_t written = 0;
  while (written < content.size()) {
    const ssize_t step = ::write(fd, content.data() + written, content.size() - written);
    if (step < 0) {
      if (errno == EINTR) continue;
      return system_message(errno);
    }
    written += static_cast<std::size_t>(step);
  }
  if (::fsync(fd) != 0) return system_message(errno);
  return std::nullopt;
}

}  // namespace

std::optional<RepoFileFailure> write_repo_file(const fs::path& top, const std::vector<std::string>& directories,
                                               std::string_view name, std::string_view content) {
  if (!single_component(name)) {
    return RepoFileFailure{RepoFileFailure::Step::write, fmt::format("unsafe file name \"{}\"", name)};
  }
  Walk walked = walk(top, directories, true);
  if (walked.failure) return walked.failure;
  const int dir = walked.directory.get();

  std::string temporary;
  runtime::UniqueFd file;
  // Only a name that is already taken leads to another try with a fresh random part; any other
  // error ends the write at once.
  for (int attempt = 0; attempt < 16 && file.get() < 0; ++attempt) {
    temporary = temporary_name(name);
    const int fd = ::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      file = runtime::UniqueFd(fd);
    } else if (errno != EEXIST) {
      return RepoFileFailure{RepoFileFailure::Step::write, system_message(errno)};
    }
  }
  if (file.get() < 0) return RepoFileFailure{RepoFileFailure::Step::write, system_message(EEXIST)};

  std::optional<std::string> failure = write_whole(file.get(), content);
  // Closing can report an error too, so it comes before the rename. release() gives up ownership
  // so the descriptor is not closed twice, and an earlier failure keeps its own reason.
  if (::close(file.release()) != 0 && !failure) failure = system_message(errno);
  const std::string target(name);
  // A rename within one directory swaps the name in one step, so the old content stays in place
  // until the new file is complete.
  if (!failure && ::renameat(dir, temporary.c_str(), dir, target.c_str()) != 0) failure = system_message(errno);
  if (failure) {
    ::unlinkat(dir, temporary.c_str(), 0);
    return RepoFileFailure{RepoFileFailure::Step::write, *failure};
  }
  return std::nullopt;
}

RepoFileRemoval remove_repo_file(const fs::path& top, const std::vector<std::string>& directories,
                                 std::string_view name) {
  if (!single_component(name)) return {.removed = false, .failure = fmt::format("unsafe file name \"{}\"", name)};
  Walk walked = walk(top, directories, false);
  if (walked.missing) return {};
  if (walked.failure) return {.removed = false, .failure = walked.failure->reason};
  const std::string target(name);
  struct stat status {};
  if (::fstatat(walked.directory.get(), target.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    // A file that is already gone is no failure; the same test after unlinkat covers one that
    // vanishes between the two calls.
    if (errno == ENOENT) return {};
    return {.removed = false, .failure = system_message(errno)};
  }
  if (::unlinkat(walked.directory.get(), target.c_str(), 0) != 0) {
    if (errno == ENOENT) return {};
    return {.removed = false, .failure = system_message(errno)};
  }
  return {.removed = true, .failure = std::nullopt};
}

}  // namespace vantrel::commands::blueprint
