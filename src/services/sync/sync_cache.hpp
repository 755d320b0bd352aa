#pragma once
// "last-sync.json": the record of the last complete synchronisation pass (types::api::SyncCache),
// and the rule that tells which of the service's resources changed since.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "types/api/sync_cache.hpp"

namespace vantrel::services::sync_cache {

// The largest sync-cache file read: 16 MiB.
inline constexpr std::size_t max_sync_cache_bytes = std::size_t{16} << 20;

// The record at `path`, or none when nothing is there. Throws AppError Io when the file cannot be
// read (also when it is a link, a FIFO or a device), Json when it is not a SyncCache.
std::optional<types::api::SyncCache> load(const std::filesystem::path& path);

// Writes the record whole (pretty, two spaces) through the atomic-write helper, creating the
// directory. Throws AppError Io.
void save(const std::filesystem::path& path, const types::api::SyncCache& cache);

// The keys of `entries` ("{type}:{slug}" with the service's change time, in the service's order)
// that need a synchronisation: all of them without a cache; otherwise those whose key has no
// cache entry or changed strictly after the first entry with that key was synchronised. A key
// given twice is judged, and returned, twice.
std::vector<std::string> agents_needing_sync(const std::vector<std::pair<std::string, json::DateTime>>& entries,
                                             const std::optional<types::api::SyncCache>& cache);

}  // namespace vantrel::services::sync_cache
