/*
 * Decides from the last synchronisation's cache whether a resource is due again, and forms the
 * text of a new cache.
 */
#include "types/api/sync_cache.hpp"

#include <algorithm>

namespace vantrel::types::api {

bool needs_sync(const SyncCache* cache, std::string_view key, const json::DateTime& updated_at) {
  if (cache == nullptr) return true;
  auto entry = std::find_if(cache->agents.begin(), cache->agents.end(),
                            [&](const SyncMetadata& candidate) { return candidate.name == key; });
  // Equal times count as already synchronised.
  return entry == cache->agents.end() || updated_at > entry->synced_at;
}

std::string serialize_sync_cache(const SyncCache& cache) {
  return json::write_pretty(cache);
}

}  // namespace vantrel::types::api
