#pragma once
// A team resource in its effective form after inheritance, as GET "/resources/effective" lists it
// inside the response envelope (ApiResponse<std::vector<EffectiveResource>>), with the chain of
// tiers it was formed from. Read by the `resources` commands and by the resource synchronisation
// of `code`, which writes `effective_content` into the agent's directories.

#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "types/resources/enumerations.hpp"
#include "types/resources/resource_identity.hpp"

namespace vantrel::types::resources {

// One tier of an effective resource's inheritance chain.
struct InheritanceChainItem {
  OwnerType owner_type = OwnerType::Platform;
  std::string resource_id;
  std::optional<std::string> version_hash;
  std::optional<std::string> pinned_version_hash;  // the version this tier is pinned to
};

constexpr auto describe(json::Tag<InheritanceChainItem>) {
  using R = InheritanceChainItem;
  return json::record("InheritanceChainItem", json::required("owner_type", &R::owner_type),
                      json::required("resource_id", &R::resource_id), json::optional("version_hash", &R::version_hash),
                      json::optional("pinned_version_hash", &R::pinned_version_hash));
}

// Nothing is checked across fields: an owner differing from the last chain item's, or an empty
// effective content, reads as sent.
struct EffectiveResource : ResourceIdentity {
  std::string effective_content;  // the text written for the agent
  std::string effective_version_hash;
  std::vector<InheritanceChainItem> inheritance_chain;
};

constexpr auto describe(json::Tag<EffectiveResource>) {
  using R = EffectiveResource;
  return resource_record<R>("EffectiveResource", json::required("effective_content", &R::effective_content),
                            json::required("effective_version_hash", &R::effective_version_hash),
                            json::defaulted("inheritance_chain", &R::inheritance_chain));
}

}  // namespace vantrel::types::resources
