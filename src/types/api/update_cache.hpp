#pragma once
// The update check's cache, update_check.json in the program's cache directory: the outcome of
// the last look at the release feed, so that a check that is not forced asks the feed at most
// once an hour.

#include <cstdint>
#include <optional>
#include <string>

#include "json/json.hpp"

namespace vantrel::types::api {

struct UpdateCache {
  std::uint64_t last_check = 0;               // seconds since the epoch
  std::optional<std::string> latest_version;  // the newer release's version, without the "v"
  bool update_available = false;
};

constexpr auto describe(json::Tag<UpdateCache>) {
  using R = UpdateCache;
  return json::record("UpdateCache", json::required("last_check", &R::last_check),
                      json::optional("latest_version", &R::latest_version).element_required(),
                      json::required("update_available", &R::update_available));
}

// How long a cache answers for the feed.
inline constexpr std::uint64_t update_cache_lifetime_secs = 3600;

// The cache written after a check at `now_unix`: the newer version when one was found, else
// none and no update.
UpdateCache update_cache_after_check(std::uint64_t now_unix, std::optional<std::string> newer_version);

// Whether the cache still answers at `now_unix`: at most 3,600 s after `last_check`; a
// `last_check` in the future counts as just made.
bool update_cache_is_fresh(const UpdateCache& cache, std::uint64_t now_unix);

// The version the cache offers: only when it says an update is available and names it.
std::optional<std::string> update_cache_offer(const UpdateCache& cache);

}  // namespace vantrel::types::api
