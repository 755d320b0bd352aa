#pragma once
// The service's answer to a plan synchronisation of a running session,
// POST "{base}/api/v1/{org}/observability/sessions/{session}/plans" (read from the answer's bytes).
// Only `id` and `created` reach the log lines; the rest is read and not used.

#include <cstdint>
#include <string>

#include "json/json.hpp"

namespace vantrel::types::api {

// The plan as the service stored it.
struct SyncPlanResponse {
  std::string id;
  std::string slug;
  std::uint32_t step_count = 0;
  bool created = false;
};

constexpr auto describe(json::Tag<SyncPlanResponse>) {
  using R = SyncPlanResponse;
  return json::record("SyncPlanResponse", json::required("id", &R::id), json::required("slug", &R::slug),
                      json::required("step_count", &R::step_count), json::required("created", &R::created));
}

struct SyncPlanApiResponse {
  SyncPlanResponse data;
};

constexpr auto describe(json::Tag<SyncPlanApiResponse>) {
  return json::record("SyncPlanApiResponse", json::required("data", &SyncPlanApiResponse::data));
}

}  // namespace vantrel::types::api
