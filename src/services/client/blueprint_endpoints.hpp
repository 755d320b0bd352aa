#pragma once
// The blueprint requests of the service client: a project's blueprints, one blueprint in full,
// the project's active blueprint with the user's tasks, and moving a task to a new status.
// Each throws the pipeline's AppError (a 404 is `Api`, not ResourceNotFound).

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "services/client/api_client.hpp"
#include "types/api/blueprint.hpp"
#include "types/api/blueprint_task.hpp"

namespace vantrel::services {

// Narrows a project's blueprint list: only those of one status, at most `limit` of them.
struct BlueprintListFilter {
  std::optional<std::string> status;
  std::optional<std::uint32_t> limit;
};

// GET "/{org}/projects/{project}/blueprints", with "?status={}&limit={}" for the filter's parts
// that are set.
types::api::BlueprintListResponse list_blueprints(ApiClient& client, std::string_view org, std::string_view project_id,
                                                  const BlueprintListFilter& filter = {});

// GET "/{org}/blueprints/{id}".
types::api::BlueprintDetailResponse get_blueprint(ApiClient& client, std::string_view org,
                                                  std::string_view blueprint_id);

// GET "/{org}/blueprints/{id}/tasks", with "?status={}" when a status is given (form-encoded like
// every query value, whatever its text). Debug lines under API: "listing blueprint tasks: org={}
// blueprint={} filter={}" (the filter as Some("…") or None) and "fetched {} blueprint tasks".
types::api::BlueprintTaskListResponse list_blueprint_tasks(ApiClient& client, std::string_view org,
                                                           std::string_view blueprint_id,
                                                           const std::optional<std::string>& status);

// GET "/{org}/projects/{project}/blueprints/active"; `active_blueprint` is none when the project
// has no active blueprint.
types::api::ActiveBlueprintDetailResponse get_active_blueprint(ApiClient& client, std::string_view org,
                                                               std::string_view project_id);

// GET "/{org}/tasks/{id}": one task in full. Debug line under API: "fetching task detail: org={} id={}".
types::api::BlueprintTaskDetailResponse get_task(ApiClient& client, std::string_view org, std::string_view task_id);

// POST "/{org}/tasks/{id}/transition" with {"status": status} ("in_progress", "completed");
// returns the task after the change.
types::api::BlueprintTaskSummary transition_task(ApiClient& client, std::string_view org, std::string_view task_id,
                                                 std::string_view status);

// POST "/{org}/projects/{project}/blueprints/bulk_create" with the generated blueprint as the body,
// unchanged; returns the blueprint the service made of it. Debug line under API: "bulk creating
// blueprint: org={} project={}".
types::api::BlueprintDetailResponse bulk_create_blueprint(ApiClient& client, std::string_view org,
                                                          std::string_view project_id, const nlohmann::json& blueprint);

// PATCH "/{org}/blueprints/{id}/review" with {"review": review, "review_model": model}; the answer
// is read as plain JSON and returned. Debug line under API: "uploading blueprint review: org={}
// blueprint={} model={}".
nlohmann::json save_blueprint_review(ApiClient& client, std::string_view org, std::string_view blueprint_id,
                                     const nlohmann::json& review, std::string_view model);

}  // namespace vantrel::services
