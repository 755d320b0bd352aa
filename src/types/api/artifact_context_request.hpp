#pragma once
// A search of the project's artifacts for context: the body of
// POST "/{org}/projects/{project}/artifacts/context".

#include <cstdint>
#include <optional>
#include <string>

#include "json/json.hpp"

namespace vantrel::types::api {

struct ArtifactContextRequest {
  std::string prompt;                  // the text to find context for
  std::optional<std::uint32_t> limit;  // the most results wanted
};

constexpr auto describe(json::Tag<ArtifactContextRequest>) {
  using R = ArtifactContextRequest;
  return json::record("ArtifactContextRequest", json::required("prompt", &R::prompt),
                      json::optional("limit", &R::limit))
      .omit_absent();
}

}  // namespace vantrel::types::api
