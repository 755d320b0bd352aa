#pragma once
// The conventions cache of a session: the merged playbook conventions and the organisation's
// earlier decisions to let a proposal through ("overridden"), filled once at launch and read by
// the session's prompt convention check.
//
//   std::optional<PlaybookCache> cache = playbook_cache::build(merged, false, org, project_id, api, hooks);
//   {
//     auto guard = co_await cache->conventions->lock.lock_shared();
//     for (const auto& convention : *cache->conventions->list) ...
//   }
//   if (cache->is_overridden(convention.id, proposed, convention.value)) ...  // from any thread
//
// Copies of a PlaybookCache share the two lists (reference-counted), each behind its own
// runtime::AsyncRwLock; a writer replaces a list whole under the write lock.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/async_rw_lock.hpp"
#include "services/client/api_client.hpp"
#include "services/sync/sync_paths.hpp"
#include "types/api/playbook.hpp"
#include "types/api/resolved_convention_override.hpp"

namespace vantrel::services {

struct PlaybookCache {
  struct Conventions {
    runtime::AsyncRwLock lock;
    std::optional<std::vector<types::api::PlaybookConvention>> list;  // none until first filled
  };
  struct Overrides {
    runtime::AsyncRwLock lock;
    std::vector<types::api::ResolvedConventionOverride> list;
  };

  std::shared_ptr<Conventions> conventions = std::make_shared<Conventions>();
  std::shared_ptr<Overrides> overrides = std::make_shared<Overrides>();

  // Whether the organisation already let this proposal through for this convention
  // (services::any_override_matches: same convention id, the same proposal once both are
  // trimmed and lower-cased, and the convention's value unchanged since). Takes the read side of
  // the overrides without waiting: while a writer holds it, the answer is false.
  bool is_overridden(std::string_view convention_id, std::string_view proposed_value,
                     std::string_view convention_value) const;
};

namespace sync_cache {

// A cache with both lists empty.
PlaybookCache new_state();

}  // namespace sync_cache

namespace playbook_cache {

// The cache for a launch. None without conventions ("no conventions to cache" under
// PLAYBOOK_CACHE) or when the conventions document could not be written (`document_failed`).
// Otherwise the conventions are cached ("cached {} conventions"), and with a project id the
// resolved overrides are fetched (list_resolved_overrides): "cached {} resolved overrides for
// dedup", or on failure "resolved-overrides fetch skipped (dedup disabled): {}" and an empty list.
// Without a project id: "no project_id; skipping resolved-overrides fetch (dedup disabled)".
// Never fails.
std::optional<PlaybookCache> build(const std::vector<types::api::PlaybookConvention>& conventions, bool document_failed,
                                   std::string_view org, const std::optional<std::string>& project_id, ApiClient& api,
                                   const SyncHooks& hooks);

}  // namespace playbook_cache
}  // namespace vantrel::services
