/*
 * Fetches the current brief of one type, unwraps it from its envelope and logs the outcome either
 * way.
 */
#include "services/client/brief_endpoints.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>

#include "services/client/api_url.hpp"
#include "text/debug_text.hpp"
#include "types/api/api_response.hpp"

namespace vantrel::services {

types::api::Brief get_active_brief(ApiClient& client, types::resources::BriefType type) {
  const std::string word(types::resources::to_string(type));
  client.log("API", fmt::format("fetching active brief: type={}", word));
  try {
    types::api::Brief brief =
        client.get<types::api::ApiResponse<types::api::Brief>>(api_path({"briefs", "current"}, {{"type", word}})).data;
    std::optional<std::string> version_id;
    // The version_id in the log line is the version's content hash; a brief without a version logs
    // none and a content length of 0.
    if (brief.version) version_id = brief.version->content_hash;
    client.log("API", fmt::format("brief received: slug={} version_id={} content_len={}", brief.slug,
                                  text::debug_optional(version_id), brief.version ? brief.version->content.size() : 0));
    return brief;
  } catch (const AppError& error) {
    client.log_error(fmt::format("brief fetch failed: {}", error.what()));
    throw;
  }
}

}  // namespace vantrel::services
