/*
 * Loads and saves the record of the last synchronisation pass as JSON and picks out the keys that
 * changed since. A missing file is an ordinary result, while unreadable JSON throws, so callers
 * can tell a first run from a damaged record.
 */
#include "services/sync/sync_cache.hpp"

#include "errors/app_error.hpp"
#include "json/json.hpp"
#include "services/sync/sync_paths.hpp"

namespace vantrel::services::sync_cache {

std::optional<types::api::SyncCache> load(const std::filesystem::path& path) {
  std::optional<std::string> text = read_sync_file(path, max_sync_cache_bytes);
  if (!text) return std::nullopt;
  json::ReadResult<types::api::SyncCache> read = json::read_text<types::api::SyncCache>(*text);
  if (!read) throw AppError::json(read.error().to_string());
  return std::move(read).value();
}

void save(const std::filesystem::path& path, const types::api::SyncCache& cache) {
  write_sync_file(path, types::api::serialize_sync_cache(cache));
}

std::vector<std::string> agents_needing_sync(const std::vector<std::pair<std::string, json::DateTime>>& entries,
                                             const std::optional<types::api::SyncCache>& cache) {
  std::vector<std::string> needed;
  // A null record stands for "no earlier pass"; needs_sync makes the decision for each key, and
  // the input order is kept.
  const types::api::SyncCache* record = cache ? &*cache : nullptr;
  for (const auto& [key, updated_at] : entries) {
    if (types::api::needs_sync(record, key, updated_at)) needed.push_back(key);
  }
  return needed;
}

}  // namespace vantrel::services::sync_cache
