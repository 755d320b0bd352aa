/*
 * Fills a session's cache once and answers override checks from it. build stores the conventions
 * first and then tries to add the overrides, so a failed fetch still leaves a usable cache whose
 * overrides list is empty. is_overridden reads that list later, under the same lock build takes to
 * fill it.
 */
#include "services/sync/playbook_cache.hpp"

#include <fmt/format.h>

#include <utility>

#include "errors/app_error.hpp"
#include "services/client/convention_override_match.hpp"
#include "services/client/playbook_endpoints.hpp"

namespace vantrel::services {
namespace {

constexpr std::string_view playbook_cache_log = "PLAYBOOK_CACHE";

}  // namespace

bool PlaybookCache::is_overridden(std::string_view convention_id, std::string_view proposed_value,
                                  std::string_view convention_value) const {
  // The guard must live until the match is done, since it keeps a writer from replacing the list
  // meanwhile.
  std::optional<runtime::AsyncRwLock::Guard> guard = overrides->lock.try_lock_shared();
  if (!guard) return false;
  return any_override_matches(overrides->list, convention_id, proposed_value, convention_value);
}

// Each call allocates its own two lists and locks; sharing starts when the returned value is
// copied.
PlaybookCache sync_cache::new_state() {
  return PlaybookCache{};
}

std::optional<PlaybookCache> playbook_cache::build(const std::vector<types::api::PlaybookConvention>& conventions,
                                                   bool document_failed, std::string_view org,
                                                   const std::optional<std::string>& project_id, ApiClient& api,
                                                   const SyncHooks& hooks) {
  if (conventions.empty()) {
    hooks.log(playbook_cache_log, "no conventions to cache");
    return std::nullopt;
  }
  if (document_failed) return std::nullopt;

  PlaybookCache cache = sync_cache::new_state();
  {
    // Nobody else holds the new cache yet, so the write lock is free.
    std::optional<runtime::AsyncRwLock::Guard> guard = cache.conventions->lock.try_lock();
    cache.conventions->list = conventions;
  }
  hooks.log(playbook_cache_log, fmt::format("cached {} conventions", conventions.size()));

  if (!project_id) {
    hooks.log(playbook_cache_log, "no project_id; skipping resolved-overrides fetch (dedup disabled)");
    return cache;
  }
  try {
    // Fetched into a local before the lock is taken: no lock is held during the request, and a
    // failure leaves the cached list untouched.
    std::vector<types::api::ResolvedConventionOverride> overrides = list_resolved_overrides(api, org, *project_id);
    // The size is logged before the move below empties the local.
    hooks.log(playbook_cache_log, fmt::format("cached {} resolved overrides for dedup", overrides.size()));
    std::optional<runtime::AsyncRwLock::Guard> guard = cache.overrides->lock.try_lock();
    cache.overrides->list = std::move(overrides);
  } catch (const AppError& error) {
    hooks.log(playbook_cache_log,
              fmt::format("resolved-overrides fetch skipped (dedup disabled): {}", error.message()));
  }
  return cache;
}

}  // namespace vantrel::services
