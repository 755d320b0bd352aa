#include "commands/init/ignore_files.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "errors/app_error.hpp"
#include "output/local_ignore.hpp"
#include "runtime/unique_fd.hpp"
#include "services/sync/sync_paths.hpp"
#include "text/text_file.hpp"
#include "text/white_space.hpp"

namespace vantrel::commands::init {
namespace {

namespace fs = std::filesystem;

// A `.gitignore` larger than this is not one a person keeps; it is refused rather than read.
constexpr std::size_t kMaxGitignoreBytes = 16u << 20;

std::error_code last_error() {
  return {errno, std::generic_category()};
}

bool has_cache_line(std::string_view bytes) {
  while (true) {
    const std::size_t end = bytes.find('\n');
    if (text::trim_white_space(bytes.substr(0, end)) == ".vantrel/") return true;
    if (end == std::string_view::npos) return false;
    bytes.remove_prefix(end + 1);
  }
}

// Writes all of `bytes` at the end of `fd`; on failure the file is cut back to `size`.
std::error_code append_whole(int fd, std::string_view bytes, off_t size) {
  std::string_view rest = bytes;
  while (!rest.empty()) {
    const ssize_t wrote = ::write(fd, rest.data(), rest.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      const std::error_code error = wrote < 0 ? last_error() : std::make_error_code(std::errc::io_error);
      if (rest.size() != bytes.size()) (void)::ftruncate(fd, size);
      return error;
    }
    rest.remove_prefix(static_cast<std::size_t>(wrote));
  }
  if (::fsync(fd) != 0) return last_error();
  return {};
}

// A new `.gitignore` holding `content`; EEXIST when one appeared meanwhile.
std::error_code create_new(const fs::path& path, std::string_view content) {
  runtime::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd.open()) return last_error();
  if (std::error_code error = append_whole(fd.get(), content, 0)) {
    fd.close();
    ::unlink(path.c_str());
    return error;
  }
  return {};
}

}  // namespace

std::optional<std::string> read_gitignore(const fs::path& dir) {
  const fs::path path = dir / ".gitignore";
  text::FileRead read =
      text::read_regular_file(path, {.max_bytes = kMaxGitignoreBytes, .final_link = text::FinalLink::refuse});
  if (read.content) return std::move(read.content);
  if (read.missing()) return std::nullopt;
  if (read.failure == text::FileReadFailure::symbolic_link) {
    throw AppError::other(fmt::format(
        "{} is a symbolic link: refusing to change it. Add the line .vantrel/ to the file it points at, or make it a "
        "file, and run again.",
        path.string()));
  }
  throw AppError::other(fmt::format("Cannot read {}: {}. Nothing was changed; fix or remove it and run again.",
                                    path.string(), read.message));
}

std::error_code ignore_cache_directory(const fs::path& dir) {
  const fs::path path = dir / ".gitignore";
  const std::optional<std::string> bytes = read_gitignore(dir);
  if (!bytes) {
    // EEXIST when another writer made one meanwhile: that one is left alone.
    return create_new(path, ".vantrel/\n");
  }
  if (has_cache_line(*bytes)) return {};
  const std::string line = !bytes->empty() && !bytes->ends_with('\n') ? "\n.vantrel/\n" : ".vantrel/\n";

  runtime::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.open()) return last_error();
  struct stat metadata {};
  if (::fstat(fd.get(), &metadata) != 0) return last_error();
  // What was read must be what is appended to: a file swapped or changed in between is left alone.
  if (!S_ISREG(metadata.st_mode) || static_cast<std::size_t>(metadata.st_size) != bytes->size()) {
    return std::make_error_code(std::errc::resource_unavailable_try_again);
  }
  return append_whole(fd.get(), line, metadata.st_size);
}

std::optional<std::string> write_local_ignore(const fs::path& vantrel_dir) {
  try {
    services::ensure_real_directory(vantrel_dir);
  } catch (const AppError& error) {
    return error.message();
  }
  if (const std::error_code error = output::create_local_ignore(vantrel_dir)) {
    return fmt::format("{}: {}", (vantrel_dir / ".gitignore").string(), error.message());
  }
  return std::nullopt;
}

}  // namespace vantrel::commands::init
