#pragma once
// A prompt that proposed something other than an organisation convention, recorded with
// POST "{base}/api/v1/{org}/observability/convention_overrides", and the service's
// acknowledgement (read from the answer's bytes).

#include <optional>
#include <string>

#include "json/json.hpp"

namespace vantrel::types::api {

struct ConventionOverrideRequest {
  std::string convention_id;
  std::optional<std::string> convention_category;
  std::optional<std::string> convention_key;
  std::string proposed_value;
  std::optional<std::string> convention_value;
  std::string override_reason;
  std::optional<std::string> outcome;           // the program sends "pending"
  std::optional<std::string> agent_session_id;  // the agent's session of the prompt, when one is known
};

constexpr auto describe(json::Tag<ConventionOverrideRequest>) {
  using R = ConventionOverrideRequest;
  return json::record("ConventionOverrideRequest", json::required("convention_id", &R::convention_id),
                      json::optional("convention_category", &R::convention_category),
                      json::optional("convention_key", &R::convention_key),
                      json::required("proposed_value", &R::proposed_value),
                      json::optional("convention_value", &R::convention_value),
                      json::required("override_reason", &R::override_reason), json::optional("outcome", &R::outcome),
                      json::optional("session_id", &R::agent_session_id))
      .omit_absent();
}

// The stored override or violation record; only `id` is used.
struct ConventionOverrideResponse {
  std::string id;
  std::optional<std::string> convention_id;
  std::optional<std::string> outcome;
};

constexpr auto describe(json::Tag<ConventionOverrideResponse>) {
  using R = ConventionOverrideResponse;
  return json::record("ConventionOverrideResponse", json::required("id", &R::id),
                      json::optional("convention_id", &R::convention_id), json::optional("outcome", &R::outcome));
}

struct ConventionOverrideApiResponse {
  ConventionOverrideResponse data;
};

constexpr auto describe(json::Tag<ConventionOverrideApiResponse>) {
  return json::record("ConventionOverrideApiResponse", json::required("data", &ConventionOverrideApiResponse::data));
}

}  // namespace vantrel::types::api
