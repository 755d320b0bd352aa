/*
 * Forms and interprets the record of the last update check; callers supply the current time.
 */
#include "types/api/update_cache.hpp"

namespace vantrel::types::api {

UpdateCache update_cache_after_check(std::uint64_t now_unix, std::optional<std::string> newer_version) {
  bool found = newer_version.has_value();
  return UpdateCache{now_unix, std::move(newer_version), found};
}

bool update_cache_is_fresh(const UpdateCache& cache, std::uint64_t now_unix) {
  // Without the clamp, a `last_check` ahead of `now_unix` would wrap to a huge age.
  std::uint64_t age = now_unix > cache.last_check ? now_unix - cache.last_check : 0;
  return age <= update_cache_lifetime_secs;
}

std::optional<std::string> update_cache_offer(const UpdateCache& cache) {
  if (!cache.update_available) return std::nullopt;
  return cache.latest_version;
}

}  // namespace vantrel::types::api
