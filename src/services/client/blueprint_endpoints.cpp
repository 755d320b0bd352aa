/*
 * Each function here logs the request under "API", builds its path with api_path, and hands the
 * call to the ApiClient, whose template argument fixes how the answer is decoded. Bodies are
 * written as compact JSON. Nothing is kept between calls, and no exception is caught, so an error
 * from the client reaches the caller and any log line after the request is skipped.
 */
#include "services/client/blueprint_endpoints.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "services/client/api_url.hpp"
#include "text/debug_text.hpp"
#include "types/api/api_response.hpp"

namespace vantrel::services {

using namespace types::api;

BlueprintListResponse list_blueprints(ApiClient& client, std::string_view org, std::string_view project_id,
                                      const BlueprintListFilter& filter) {
  client.log("API", fmt::format("listing blueprints: org={} project={}", org, project_id));
  // Query values are optional text, so the number is converted here; an unset limit stays empty
  // and query_string leaves the pair out. With limit 5 and no status the path ends in "?limit=5".
  std::optional<std::string> limit;
  if (filter.limit) limit = std::to_string(*filter.limit);
  return client.get<BlueprintListResponse>(
      api_path({org, "projects", project_id, "blueprints"}, {{"status", filter.status}, {"limit", limit}}));
}

BlueprintDetailResponse get_blueprint(ApiClient& client, std::string_view org, std::string_view blueprint_id) {
  client.log("API", fmt::format("fetching blueprint detail: org={} id={}", org, blueprint_id));
  return client.get<BlueprintDetailResponse>(api_path({org, "blueprints", blueprint_id}));
}

BlueprintTaskListResponse list_blueprint_tasks(ApiClient& client, std::string_view org, std::string_view blueprint_id,
                                               const std::optional<std::string>& status) {
  client.log("API", fmt::format("listing blueprint tasks: org={} blueprint={} filter={}", org, blueprint_id,
                                text::debug_optional(status)));
  // Held in a local so that the number of tasks can be logged before the answer is returned.
  BlueprintTaskListResponse answer =
      client.get<BlueprintTaskListResponse>(api_path({org, "blueprints", blueprint_id, "tasks"}, {{"status", status}}));
  client.log("API", fmt::format("fetched {} blueprint tasks", answer.data.size()));
  return answer;
}

ActiveBlueprintDetailResponse get_active_blueprint(ApiClient& client, std::string_view org,
                                                   std::string_view project_id) {
  client.log("API", fmt::format("fetching active blueprint detail: org={} project={}", org, project_id));
  ActiveBlueprintDetailResponse answer =
      client.get<ActiveBlueprintDetailResponse>(api_path({org, "projects", project_id, "blueprints", "active"}));
  // The view points into the name held by the answer, so it must not be used once the answer is
  // gone. Both arms are spelled as string_view to give the conditional one type without copying
  // the name.
  const std::string_view blueprint_name =
      answer.active_blueprint ? std::string_view(answer.active_blueprint->name) : std::string_view("none");
  client.log("API", fmt::format("active blueprint detail: blueprint={} user_tasks={}", blueprint_name,
                                answer.user_tasks.size()));
  return answer;
}

BlueprintTaskDetailResponse get_task(ApiClient& client, std::string_view org, std::string_view task_id) {
  client.log("API", fmt::format("fetching task detail: org={} id={}", org, task_id));
  return client.get<BlueprintTaskDetailResponse>(api_path({org, "tasks", task_id}));
}

// The service wraps the changed task in an ApiResponse envelope; only its data member is handed
// back, unlike the other typed calls here, which return the decoded answer whole.
BlueprintTaskSummary transition_task(ApiClient& client, std::string_view org, std::string_view task_id,
                                     std::string_view status) {
  client.log("API", fmt::format("transitioning task: org={} id={} status={}", org, task_id, status));
  // nlohmann::json reads a list of pairs that each start with a string as an object, so the inner
  // braces matter: this gives {"status":"completed"}, while a single pair of braces would give the
  // array ["status","completed"].
  const nlohmann::json body = {{"status", status}};
  return client
      .post<ApiResponse<BlueprintTaskSummary>>(api_path({org, "tasks", task_id, "transition"}),
                                               json::write_compact(body))
      .data;
}

BlueprintDetailResponse bulk_create_blueprint(ApiClient& client, std::string_view org, std::string_view project_id,
                                              const nlohmann::json& blueprint) {
  client.log("API", fmt::format("bulk creating blueprint: org={} project={}", org, project_id));
  // The answer is decoded as the same type that get_blueprint returns, so callers can treat a new
  // blueprint like a fetched one.
  return client.post<BlueprintDetailResponse>(api_path({org, "projects", project_id, "blueprints", "bulk_create"}),
                                              json::write_compact(blueprint));
}

nlohmann::json save_blueprint_review(ApiClient& client, std::string_view org, std::string_view blueprint_id,
                                     const nlohmann::json& review, std::string_view model) {
  client.log("API", fmt::format("uploading blueprint review: org={} blueprint={} model={}", org, blueprint_id, model));
  // The review is nested as a JSON value, not as text, so its structure survives under "review"
  // next to the model's name.
  const nlohmann::json body = {{"review", review}, {"review_model", model}};
  return client.patch<nlohmann::json>(api_path({org, "blueprints", blueprint_id, "review"}), json::write_compact(body));
}

}  // namespace vantrel::services
