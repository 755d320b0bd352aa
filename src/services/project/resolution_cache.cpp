#include "services/project/resolution_cache.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utf8proc.h>

#include <chrono>
#include <filesystem>
#include <system_error>

#include "config/directories.hpp"
#include "json/json.hpp"
#include "output/debug_log.hpp"
#include "runtime/atomic_file.hpp"
#include "text/sha256.hpp"
#include "text/text_file.hpp"
#include "text/utf8.hpp"

namespace vantrel::services {

namespace fs = std::filesystem;
using types::api::ResolvedContext;

namespace {

constexpr std::string_view resolution_cache_log = "RESOLVE";
constexpr std::size_t readable_key_bytes = 100;
constexpr std::size_t key_hash_digits = 16;

bool is_letter_or_number(utf8proc_int32_t c) {
  switch (utf8proc_category(c)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

bool keeps_character(utf8proc_int32_t c) {
  return c == '-' || c == '.' || c == '_' || is_letter_or_number(c);
}

std::uint64_t system_now_unix_seconds() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

// Whether the files in the cache directory can be trusted and kept private: it must be this
// user's and writable by no one else, or another user could plant or swap resolutions there.
// A directory that cannot be opened passes: reading or writing in it fails on its own.
bool is_private_enough(const fs::path& directory, bool tighten, const ResolutionCacheHooks& hooks) {
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return true;
  struct stat status {};
  bool own = ::fstat(fd, &status) == 0 && status.st_uid == ::geteuid();
  if (own && tighten && (status.st_mode & 0777) != 0700 && ::fchmod(fd, 0700) == 0) status.st_mode = S_IFDIR | 0700;
  ::close(fd);
  if (own && (status.st_mode & 0022) == 0) return true;
  hooks.log(resolution_cache_log, fmt::format("cache directory {} belongs to uid {} with mode {:o}; not using it",
                                              directory.string(), status.st_uid, status.st_mode & 0777));
  return false;
}

}  // namespace

ResolutionCacheHooks ResolutionCacheHooks::system() {
  return {system_now_unix_seconds,
          [](std::string_view component, std::string_view message) { output::debug_log(component, message); }};
}

std::string sanitize_cache_key(std::string_view key) {
  const std::string text = text::decode_utf8_lossy(key);  // a stray byte becomes one "-" like any symbol
  std::string sanitized;
  sanitized.reserve(text.size());
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  for (std::size_t at = 0; at < text.size();) {
    utf8proc_int32_t c = 0;
    auto length =
        static_cast<std::size_t>(utf8proc_iterate(bytes + at, static_cast<utf8proc_ssize_t>(text.size() - at), &c));
    if (keeps_character(c)) {
      sanitized.append(text, at, length);
    } else {
      sanitized += '-';
    }
    at += length;
  }
  return sanitized;
}

std::string resolution_cache_path(std::string_view key) {
  // The readable part alone would give "acme/web-app", "acme-web/app" and "acme web app" one
  // file, and a long name a file name the system refuses; the hash of the exact key keeps them
  // apart and the cut keeps the name short.
  std::string readable(text::utf8_prefix(sanitize_cache_key(key), readable_key_bytes));
  return fmt::format("resolved-{}-{}.json", readable, text::sha256_hex(key).substr(0, key_hash_digits));
}

bool cached_resolution_is_fresh(std::optional<std::uint64_t> cached_at, std::uint64_t now_unix_seconds) {
  if (!cached_at) return false;
  if (*cached_at > now_unix_seconds) return *cached_at - now_unix_seconds <= resolution_cache_lifetime_secs;
  return now_unix_seconds - *cached_at <= resolution_cache_lifetime_secs;
}

void save_cached_resolution(const ResolvedContext& context, std::string_view key, const ResolutionCacheHooks& hooks) {
  const fs::path directory = config::cache_dir();
  std::error_code ignored;
  fs::create_directories(directory, ignored);
  if (!is_private_enough(directory, true, hooks)) return;
  const fs::path path = directory / resolution_cache_path(key);

  ResolvedContext record = context;
  record.cached_at = hooks.now_unix_seconds();
  // Written whole under a temporary name and renamed, created 0600: a reader never sees half a
  // file, and no other user can read it even for a moment.
  if (!runtime::write_file_atomically(path, json::write_pretty(record), 0600)) {
    std::error_code ignored;
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ignored);
  }
  hooks.log(resolution_cache_log, fmt::format("cached resolution to {}", path.string()));
}

std::optional<ResolvedContext> load_cached_resolution(std::string_view key, const ResolutionCacheHooks& hooks) {
  const fs::path directory = config::cache_dir();
  if (!is_private_enough(directory, false, hooks)) return std::nullopt;
  const fs::path path = directory / resolution_cache_path(key);
  text::FileRead file = text::read_utf8_file(path);
  if (!file.content) return std::nullopt;
  auto record = json::read_text<ResolvedContext>(*file.content);
  if (!record) return std::nullopt;  // kept: the next save replaces it

  if (cached_resolution_is_fresh(record->cached_at, hooks.now_unix_seconds())) {
    hooks.log(resolution_cache_log, fmt::format("loaded cached resolution from {}", path.string()));
    return std::move(record).value();
  }
  hooks.log(resolution_cache_log, fmt::format("cached resolution expired or missing timestamp: {}", path.string()));
  std::error_code ignored;
  fs::remove(path, ignored);
  return std::nullopt;
}

}  // namespace vantrel::services
