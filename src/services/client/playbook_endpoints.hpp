#pragma once
// The playbooks for a set of framework stacks, fetched at `code` start-up and by
// `init --workspace` to write the team's conventions for the agent.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "services/client/api_client.hpp"
#include "types/api/playbook.hpp"
#include "types/api/playbook_subscription.hpp"
#include "types/api/resolved_convention_override.hpp"

namespace vantrel::services {

// GET "{base}/api/v1/{org}/playbooks/for_stacks?stacks%5B%5D=a&stacks%5B%5D=b" (one "stacks[]"
// pair per stack, form-encoded; no query without stacks). The answer is read from its bytes.
// Failures: a request that cannot be sent or read, and a 2xx answer that is not the envelope of a
// playbook list, are `Network` ("error decoding response body: …" for the latter; the body is not
// quoted); any other status goes through the client's error mapping.
std::vector<types::api::Playbook> get_playbooks_for_stacks(ApiClient& client, std::string_view org,
                                                           std::span<const std::string> stacks);

// GET "{base}/api/v1/{org}/playbook_subscriptions": the organisation's playbook subscriptions, in
// the service's order. Debug line under API: "fetching playbook subscriptions for {org}".
// Failures as for the playbooks of stacks: `Network` for a request that cannot be sent or a 2xx
// answer that does not decode, the client's error mapping for any other status.
types::api::PlaybookSubscriptionsResponse list_playbook_subscriptions(ApiClient& client, std::string_view org);

// GET "{base}/api/v1/{org}/playbook_subscriptions/{id}": one subscription. Debug line under API:
// "fetching playbook subscription {id} for {org}". Failures as for the list.
types::api::PlaybookSubscriptionResponse get_playbook_subscription(ApiClient& client, std::string_view org,
                                                                   std::string_view id);

// The most resolved overrides asked for; an answer this long may have left older decisions out.
inline constexpr std::size_t resolved_overrides_limit = 200;

// GET "{base}/api/v1/{org}/convention_overrides?outcome=overridden&project_id={}&limit=200": the
// organisation's earlier decisions to let a proposal through for this project, in the service's
// order. Debug lines under API: "fetching resolved overrides: org={} project={}", "fetched {}
// resolved overrides", and at 200 or more "resolved-overrides hit the 200 cap; older decisions
// won't dedup". Failures: `Network` for a request that cannot be sent or an answer that cannot be
// read or decoded; another status is logged ("resolved-overrides fetch failed: status={}") and
// goes through the client's error mapping.
std::vector<types::api::ResolvedConventionOverride> list_resolved_overrides(ApiClient& client, std::string_view org,
                                                                            std::string_view project_id);

}  // namespace vantrel::services
