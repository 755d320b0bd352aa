#pragma once
// The resolution cache: one small file per repository key ("resolved-{readable key}-{hash}.json"
// in the cache directory) holding the organisation and project that the key last resolved to, so that the
// launch of `code` and the tool server can go on while the service cannot be reached.
//
//   save_cached_resolution(context, "acme/web");            // after a successful resolution
//   if (auto cached = load_cached_resolution("acme/web"))   // when the service is unreachable
//     use(cached->org_id, cached->project_id);
//
// Best-effort on both sides: saving never fails (a failed write leaves no file or an older
// one), loading gives nothing for every problem. A cached resolution lives 86,400 s; an expired
// one (or one without `cached_at`) is deleted when read, a file that does not decode is ignored
// and kept until the next save replaces it. The directory is made 0700, the file 0600. A cache
// directory of another user, or one that others may write, is not used at all (a debug line
// says so).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "types/api/resolved_context.hpp"

namespace vantrel::services {

inline constexpr std::uint64_t resolution_cache_lifetime_secs = 86'400;

// The cache's contact with the clock and the debug log; tests replace them.
struct ResolutionCacheHooks {
  // Whole seconds since the Unix epoch (0 before it).
  std::function<std::uint64_t()> now_unix_seconds;
  // One debug-log record: component tag and message.
  std::function<void(std::string_view component, std::string_view message)> log;

  // The system clock and the process debug log.
  static ResolutionCacheHooks system();
};

// The key with every character other than a Unicode letter or number, "-", "." or "_" turned
// into one "-" ("acme/web app" -> "acme-web-app"). No case folding, no length limit.
std::string sanitize_cache_key(std::string_view key);

// "resolved-{sanitised key, cut to 100 bytes}-{16 hex digits of the key's SHA-256}.json",
// without a directory: keys that sanitise alike ("acme/web-app", "acme web app") get files of
// their own, and a long key a name the file system accepts.
std::string resolution_cache_path(std::string_view key);

// Stores `context` under `key` with `cached_at` set to now. Logs "cached resolution to {path}"
// (component "RESOLVE") whether or not the write succeeded.
void save_cached_resolution(const types::api::ResolvedContext& context, std::string_view key,
                            const ResolutionCacheHooks& hooks = ResolutionCacheHooks::system());

// The resolution stored under `key` while it is fresh, else nothing.
std::optional<types::api::ResolvedContext> load_cached_resolution(
    std::string_view key, const ResolutionCacheHooks& hooks = ResolutionCacheHooks::system());

// Fresh while at most a day old. A time in the future counts as just written, unless it lies
// more than a day ahead: such a file would otherwise never expire.
bool cached_resolution_is_fresh(std::optional<std::uint64_t> cached_at, std::uint64_t now_unix_seconds);

}  // namespace vantrel::services
