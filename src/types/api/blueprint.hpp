#pragma once
// Blueprints: the service's AI-made work plans of a project, divided into epics that hold tasks.
// Read from the answers of GET "/{org}/projects/{project}/blueprints" (the list),
// GET "/{org}/blueprints/{id}" and the bulk creation (one blueprint in full), and
// GET "/{org}/projects/{project}/blueprints/active" (the active one with the user's tasks).
// Times are text as the service sent it; `status` is held as sent ("draft", "active",
// "archived" and "completed" are the words the commands tell apart).

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "json/json.hpp"
#include "types/api/blueprint_task.hpp"
#include "types/api/references.hpp"

namespace vantrel::types::api {

// Task completion figures of a blueprint or epic, as the service computed them. Every key
// defaults to 0 when missing, but null is refused.
struct BlueprintProgress {
  std::uint32_t total = 0;
  std::uint32_t completed = 0;
  double percentage = 0;  // not checked against the counts or the range 0 to 100
};

constexpr auto describe(json::Tag<BlueprintProgress>) {
  using R = BlueprintProgress;
  return json::record("BlueprintProgress", json::defaulted("total", &R::total),
                      json::defaulted("completed", &R::completed), json::defaulted("percentage", &R::percentage));
}

// One blueprint as listed, without its epics.
struct BlueprintSummary {
  std::string id;
  std::string name;
  std::string status;
  std::optional<std::string> slug;  // names the exported plan file: see config::safe_path_component
  std::optional<std::string> description;
  std::optional<std::uint32_t> epic_count;
  std::optional<std::uint32_t> task_count;            // stands in for `progress` when that is none
  std::optional<std::uint32_t> completed_task_count;  // likewise
  std::optional<BlueprintProgress> progress;
  std::optional<UserRef> created_by;
  std::optional<ProjectRef> project;
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;
  std::optional<std::string> activated_at;
  std::optional<std::string> completed_at;
};

// The fifteen fields of a listed blueprint (R is BlueprintSummary or a record derived from it).
template <class R>
constexpr auto blueprint_summary_fields() {
  using Text = std::optional<std::string>;
  using Count = std::optional<std::uint32_t>;
  return std::make_tuple(
      json::required<R, std::string>("id", &R::id), json::required<R, std::string>("name", &R::name),
      json::required<R, std::string>("status", &R::status), json::optional<R, Text>("slug", &R::slug),
      json::optional<R, Text>("description", &R::description), json::optional<R, Count>("epic_count", &R::epic_count),
      json::optional<R, Count>("task_count", &R::task_count),
      json::optional<R, Count>("completed_task_count", &R::completed_task_count),
      json::optional<R, std::optional<BlueprintProgress>>("progress", &R::progress),
      json::optional<R, std::optional<UserRef>>("created_by", &R::created_by),
      json::optional<R, std::optional<ProjectRef>>("project", &R::project),
      json::optional<R, Text>("created_at", &R::created_at), json::optional<R, Text>("updated_at", &R::updated_at),
      json::optional<R, Text>("activated_at", &R::activated_at),
      json::optional<R, Text>("completed_at", &R::completed_at));
}

constexpr auto describe(json::Tag<BlueprintSummary>) {
  return std::apply([](auto... fields) { return json::record("BlueprintSummary", fields...); },
                    blueprint_summary_fields<BlueprintSummary>());
}

// One epic of a blueprint with its tasks. Unlike a blueprint's, its status is optional.
struct BlueprintEpic {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> status;
  std::optional<std::uint32_t> sort_order;
  std::optional<std::uint32_t> task_count;
  std::optional<std::uint32_t> completed_task_count;
  std::optional<BlueprintProgress> progress;
  std::optional<nlohmann::json> metadata;
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;
  std::vector<BlueprintTaskSummary> tasks;
};

constexpr auto describe(json::Tag<BlueprintEpic>) {
  using R = BlueprintEpic;
  return json::record("BlueprintEpic", json::required("id", &R::id), json::required("name", &R::name),
                      json::optional("description", &R::description), json::optional("status", &R::status),
                      json::optional("sort_order", &R::sort_order), json::optional("task_count", &R::task_count),
                      json::optional("completed_task_count", &R::completed_task_count),
                      json::optional("progress", &R::progress), json::optional("metadata", &R::metadata),
                      json::optional("created_at", &R::created_at), json::optional("updated_at", &R::updated_at),
                      json::defaulted("tasks", &R::tasks));
}

// One blueprint with everything the service holds about it: the listed fields, then these.
struct BlueprintDetail : BlueprintSummary {
  std::optional<std::string> content;  // the blueprint's body text
  std::vector<std::string> source_artifact_ids;
  std::optional<nlohmann::json> metadata;
  std::optional<nlohmann::json> suggestions;
  std::optional<nlohmann::json> review;  // the AI review, held unchanged
  std::optional<std::string> reviewed_at;
  std::optional<std::string> review_model;
  std::vector<BlueprintEpic> epics;  // in the service's order
};

constexpr auto describe(json::Tag<BlueprintDetail>) {
  using R = BlueprintDetail;
  return std::apply(
      [](auto... fields) {
        return json::record("BlueprintDetail", fields..., json::optional("content", &R::content),
                            json::defaulted("source_artifact_ids", &R::source_artifact_ids),
                            json::optional("metadata", &R::metadata), json::optional("suggestions", &R::suggestions),
                            json::optional("review", &R::review), json::optional("reviewed_at", &R::reviewed_at),
                            json::optional("review_model", &R::review_model), json::defaulted("epics", &R::epics));
      },
      blueprint_summary_fields<R>());
}

struct BlueprintListResponse {
  std::vector<BlueprintSummary> data;
};

constexpr auto describe(json::Tag<BlueprintListResponse>) {
  return json::record("BlueprintListResponse", json::required("data", &BlueprintListResponse::data));
}

struct BlueprintDetailResponse {
  BlueprintDetail data;
};

constexpr auto describe(json::Tag<BlueprintDetailResponse>) {
  return json::record("BlueprintDetailResponse", json::required("data", &BlueprintDetailResponse::data));
}

// The project's active blueprint (none when it has none) and the signed-in user's tasks in it.
struct ActiveBlueprintDetailResponse {
  std::optional<BlueprintSummary> active_blueprint;
  std::vector<BlueprintTaskSummary> user_tasks;
};

constexpr auto describe(json::Tag<ActiveBlueprintDetailResponse>) {
  using R = ActiveBlueprintDetailResponse;
  return json::record("ActiveBlueprintDetailResponse", json::optional("active_blueprint", &R::active_blueprint),
                      json::defaulted("user_tasks", &R::user_tasks));
}

// ---- How the commands read blueprints --------------------------------------------------------------

// A blueprint's completion as `blueprint list` and `blueprint show` show it.
struct ProgressFigures {
  std::uint32_t completed = 0;
  std::uint32_t total = 0;
  double percentage = 0;
  friend bool operator==(const ProgressFigures&, const ProgressFigures&) = default;
};

// From `progress` when the service sent it (its percentage as sent, even when it disagrees with
// the counts); otherwise from `completed_task_count` and `task_count` (0 when none), the
// percentage being completed × 100 / total, 0 for a total of 0.
ProgressFigures progress_figures(const BlueprintSummary& blueprint);

// The percentage shown before "%": cut toward zero and held within 0 and 4294967295 (99.9 shows
// 99; a percentage that is not a number shows 0).
std::uint32_t whole_percent(double percentage);

// An epic's completed tasks (0 when none) out of its task count, or out of the number of listed
// tasks when it has no count.
struct EpicTaskFigures {
  std::uint32_t completed = 0;
  std::uint64_t total = 0;
  friend bool operator==(const EpicTaskFigures&, const EpicTaskFigures&) = default;
};
EpicTaskFigures epic_task_figures(const BlueprintEpic& epic);

// The blueprint a command takes when the user names none: the first "active" one, else the first
// "draft" one, else the first of the list; none for an empty list.
const BlueprintSummary* default_blueprint(std::span<const BlueprintSummary> blueprints);

// `blueprint list --json`: the pretty JSON array of the blueprints, every key in declared order,
// absent values as null ("[]" for none).
std::string serialize_blueprint_summary(std::span<const BlueprintSummary> blueprints);

// `blueprint show --json` and the blueprint of the review prompt: the pretty JSON object, with
// every epic and task written in full.
std::string serialize_blueprint_detail(const BlueprintDetail& blueprint);

}  // namespace vantrel::types::api
