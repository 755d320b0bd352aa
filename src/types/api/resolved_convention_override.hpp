#pragma once
// An earlier decision of the organisation to let a proposal through in spite of a convention,
// from GET "{base}/api/v1/{org}/convention_overrides?outcome=overridden&project_id={}&limit=200"
// (the list inside the response envelope, read from the answer's bytes). The prompt convention
// check does not challenge a proposal that such a decision already covers; the matching rule is
// services/client/convention_override_match.hpp.

#include <optional>
#include <string>

#include "json/json.hpp"

namespace vantrel::types::api {

struct ResolvedConventionOverride {
  std::string convention_id;                    // matched byte for byte
  std::optional<std::string> proposed_value;    // what was let through; none never matches
  std::optional<std::string> convention_value;  // the standard at the time; none never matches
};

constexpr auto describe(json::Tag<ResolvedConventionOverride>) {
  using R = ResolvedConventionOverride;
  return json::record("ResolvedConventionOverride", json::required("convention_id", &R::convention_id),
                      json::optional("proposed_value", &R::proposed_value),
                      json::optional("convention_value", &R::convention_value));
}

}  // namespace vantrel::types::api
