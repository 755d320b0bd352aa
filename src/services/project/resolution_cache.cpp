#include "services/project/resolution_cache.hpp"

#include <fmt/format.h>
#include <utf8proc.h>

#include <chrono>
#include <filesystem>
#include <system_error>

#include "config/directories.hpp"
#include "json/json.hpp"
#include "output/debug_log.hpp"
#include "runtime/atomic_file.hpp"
#include "text/text_file.hpp"
#include "text/utf8.hpp"

namespace vantrel::services {

namespace fs = std::filesystem;
using types::api::ResolvedContext;

namespace {

constexpr std::string_view log_component = "RESOLVE";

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

fs::path cache_file(std::string_view key) {
  return config::cache_dir() / resolution_cache_path(key);
}

// The cache directory, created if need be and closed to other users; failures are left to
// the write that follows.
void prepare_cache_directory(const fs::path& directory) {
  std::error_code ignored;
  fs::create_directories(directory, ignored);
  fs::permissions(directory, fs::perms::owner_all, fs::perm_options::replace, ignored);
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
  return fmt::format("resolved-{}.json", sanitize_cache_key(key));
}

bool cached_resolution_is_fresh(std::optional<std::uint64_t> cached_at, std::uint64_t now_unix_seconds) {
  if (!cached_at) return false;
  if (*cached_at > now_unix_seconds) return *cached_at - now_unix_seconds <= resolution_cache_lifetime_secs;
  return now_unix_seconds - *cached_at <= resolution_cache_lifetime_secs;
}

void save_cached_resolution(const ResolvedContext& context, std::string_view key, const ResolutionCacheHooks& hooks) {
  const fs::path directory = config::cache_dir();
  prepare_cache_directory(directory);
  const fs::path path = directory / resolution_cache_path(key);

  ResolvedContext record = context;
  record.cached_at = hooks.now_unix_seconds();
  // Written whole under a temporary name and renamed, created 0600: a reader never sees half a
  // file, and no other user can read it even for a moment.
  if (!runtime::write_file_atomically(path, json::write_pretty(record), 0600)) {
    std::error_code ignored;
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ignored);
  }
  hooks.log(log_component, fmt::format("cached resolution to {}", path.string()));
}

std::optional<ResolvedContext> load_cached_resolution(std::string_view key, const ResolutionCacheHooks& hooks) {
  const fs::path path = cache_file(key);
  text::TextFileRead file = text::read_utf8_file(path);
  if (!file.text) return std::nullopt;
  auto record = json::read_text<ResolvedContext>(*file.text);
  if (!record) return std::nullopt;  // kept: the next save replaces it

  if (cached_resolution_is_fresh(record->cached_at, hooks.now_unix_seconds())) {
    hooks.log(log_component, fmt::format("loaded cached resolution from {}", path.string()));
    return std::move(record).value();
  }
  hooks.log(log_component, fmt::format("cached resolution expired or missing timestamp: {}", path.string()));
  std::error_code ignored;
  fs::remove(path, ignored);
  return std::nullopt;
}

}  // namespace vantrel::services
