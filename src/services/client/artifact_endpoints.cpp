/*
 * Sends the two artifact requests as JSON posts through the caller's ApiClient, with the
 * organisation as the first path segment. The context request is built from typed fields and
 * decoded into a typed answer, while the search passes JSON through in both directions.
 */
#include "services/client/artifact_endpoints.hpp"

#include <fmt/format.h>

#include "services/client/api_url.hpp"
#include "text/debug_text.hpp"
#include "types/api/artifact_context_request.hpp"

namespace vantrel::services {

using types::api::ArtifactContextRequest;
using types::api::ArtifactContextResponse;

ArtifactContextResponse get_artifact_context(ApiClient& client, std::string_view org, std::string_view project_id,
                                             std::string_view prompt, std::optional<std::uint32_t> limit) {
  // Logs the prompt's length in bytes, not its text; the line is written before the post, so a
  // request that throws still leaves it.
  client.log("API", fmt::format("fetching artifact context: org={} project={} prompt_len={} limit={}", org, project_id,
                                prompt.size(), text::debug_optional(limit)));
  const ArtifactContextRequest body{std::string(prompt), limit};
  ArtifactContextResponse answer = client.post<ArtifactContextResponse>(
      api_path({org, "projects", project_id, "artifacts", "context"}), json::write_compact(body));
  // Reached only when the post returned, so a missing count line means that the request threw.
  client.log("API", fmt::format("artifact context received: {} results", answer.results.size()));
  return answer;
}

nlohmann::json search_artifacts(ApiClient& client, std::string_view org, const nlohmann::json& body) {
  client.log("API", fmt::format("artifact search: org={}", org));
  return client.post<nlohmann::json>(api_path({org, "artifacts", "search"}), json::write_compact(body));
}

}  // namespace vantrel::services
