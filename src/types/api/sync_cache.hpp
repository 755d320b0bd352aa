#pragma once
// "last-sync.json" in the repository's `.vantrel/cache` directory: what the last synchronisation
// of the service's agent resources into the agent's directories left behind. Written whole after
// each synchronisation and read back at the next one to find the agents that changed since.

#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"

namespace vantrel::types::api {

struct SyncMetadata {
  std::string name;  // the resource's key: its type word, ":" and its slug ("agent:reviewer")
  json::DateTime synced_at;
};

constexpr auto describe(json::Tag<SyncMetadata>) {
  using R = SyncMetadata;
  return json::record("SyncMetadata", json::required("name", &R::name), json::required("synced_at", &R::synced_at));
}

struct SyncCache {
  json::DateTime last_sync;
  std::vector<SyncMetadata> agents;
};

constexpr auto describe(json::Tag<SyncCache>) {
  using R = SyncCache;
  return json::record("SyncCache", json::required("last_sync", &R::last_sync), json::required("agents", &R::agents));
}

// Whether the resource with this key and change time must be synchronised again: always without a
// cache, when no entry has its key, or when it changed after the first entry with its key.
bool needs_sync(const SyncCache* cache, std::string_view key, const json::DateTime& updated_at);

// The whole new content of the file: pretty JSON, times as RFC 3339 in UTC with "Z" (a fraction
// only when there is one).
std::string serialize_sync_cache(const SyncCache& cache);

}  // namespace vantrel::types::api
