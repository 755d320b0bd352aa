#pragma once
// A plan file the agent wrote, sent with POST "{base}/api/v1/{org}/observability/sessions/{session}/plans".

#include <cstdint>
#include <string>

#include "json/json.hpp"

namespace vantrel::types::api {

struct PlanSyncRequest {
  std::string slug;
  std::string content;
  std::uint32_t step_count = 0;  // steps found in the plan
};

constexpr auto describe(json::Tag<PlanSyncRequest>) {
  using R = PlanSyncRequest;
  return json::record("PlanSyncRequest", json::required("slug", &R::slug), json::required("content", &R::content),
                      json::required("step_count", &R::step_count));
}

}  // namespace vantrel::types::api
