#pragma once
// The organisation's playbook subscriptions, as `playbooks list` and `playbooks show` read them
// from GET "{base}/api/v1/{org}/playbook_subscriptions[/{id}]" (from the answer's bytes).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"

namespace vantrel::types::api {

// The playbook of a subscription.
struct PlaybookSummary {
  std::string id;
  std::string name;
  std::optional<std::string> display_name;
  std::optional<std::string> description;
  std::vector<std::string> framework_stacks;  // shown joined with ", "
  std::uint32_t convention_count = 0;
};

constexpr auto describe(json::Tag<PlaybookSummary>) {
  using R = PlaybookSummary;
  return json::record("PlaybookSummary", json::required("id", &R::id), json::required("name", &R::name),
                      json::optional("display_name", &R::display_name), json::optional("description", &R::description),
                      json::defaulted("framework_stacks", &R::framework_stacks),
                      json::defaulted("convention_count", &R::convention_count));
}

// The playbook's title: its display name, else its name.
std::string_view playbook_title(const PlaybookSummary& playbook);

// A convention in the short form that a subscription lists.
struct PlaybookConventionSummary {
  std::string category;
  std::string key;
  std::string value;
  std::optional<std::string> description;
};

constexpr auto describe(json::Tag<PlaybookConventionSummary>) {
  using R = PlaybookConventionSummary;
  return json::record("PlaybookConventionSummary", json::required("category", &R::category),
                      json::required("key", &R::key), json::required("value", &R::value),
                      json::optional("description", &R::description));
}

struct PlaybookSubscription {
  std::string id;
  bool active = false;  // `playbooks list` counts the active entries itself
  std::optional<std::string> enabled_at;
  std::optional<std::string> disabled_at;
  std::optional<std::string> owner_type;
  std::optional<bool> subscribed;
  PlaybookSummary playbook;
  // Absent (key missing or null) is not the same as an empty list.
  std::optional<std::vector<PlaybookConventionSummary>> conventions;
};

constexpr auto describe(json::Tag<PlaybookSubscription>) {
  using R = PlaybookSubscription;
  return json::record("PlaybookSubscription", json::required("id", &R::id), json::required("active", &R::active),
                      json::optional("enabled_at", &R::enabled_at), json::optional("disabled_at", &R::disabled_at),
                      json::optional("owner_type", &R::owner_type), json::optional("subscribed", &R::subscribed),
                      json::required("playbook", &R::playbook), json::optional("conventions", &R::conventions));
}

// Counts the service adds to the subscription list; read and not acted on.
struct PlaybookSubscriptionsMeta {
  std::uint32_t total = 0;
  std::uint32_t active = 0;
  std::optional<std::uint32_t> org_owned;
  std::optional<std::uint32_t> subscribed;
};

constexpr auto describe(json::Tag<PlaybookSubscriptionsMeta>) {
  using R = PlaybookSubscriptionsMeta;
  return json::record("PlaybookSubscriptionsMeta", json::required("total", &R::total),
                      json::required("active", &R::active), json::optional("org_owned", &R::org_owned),
                      json::optional("subscribed", &R::subscribed));
}

// Not the generic envelope: its own `meta` record and no `_links` (which is skipped like any
// other unknown key).
struct PlaybookSubscriptionsResponse {
  std::vector<PlaybookSubscription> data;
  std::optional<PlaybookSubscriptionsMeta> meta;
};

constexpr auto describe(json::Tag<PlaybookSubscriptionsResponse>) {
  using R = PlaybookSubscriptionsResponse;
  return json::record("PlaybookSubscriptionsResponse", json::required("data", &R::data),
                      json::optional("meta", &R::meta));
}

struct PlaybookSubscriptionResponse {
  PlaybookSubscription data;
};

constexpr auto describe(json::Tag<PlaybookSubscriptionResponse>) {
  return json::record("PlaybookSubscriptionResponse", json::required("data", &PlaybookSubscriptionResponse::data));
}

}  // namespace vantrel::types::api
