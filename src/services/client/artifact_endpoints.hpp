#pragma once
// The artifact requests of the service client: context excerpts for a prompt, and the free
// artifact search of the tool server. Each throws the pipeline's AppError.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "services/client/api_client.hpp"
#include "types/api/artifact_context.hpp"

namespace vantrel::services {

// POST "/{org}/projects/{project}/artifacts/context" with {"prompt", "limit" when given}.
types::api::ArtifactContextResponse get_artifact_context(ApiClient& client, std::string_view org,
                                                         std::string_view project_id, std::string_view prompt,
                                                         std::optional<std::uint32_t> limit);

// POST "/{org}/artifacts/search" with the caller's body as it is (query, limit, scope, …);
// returns the answer undecoded.
nlohmann::json search_artifacts(ApiClient& client, std::string_view org, const nlohmann::json& body);

}  // namespace vantrel::services
