#pragma once
// The tasks of a blueprint: as listed (GET "/{org}/blueprints/{id}/tasks", an epic's `tasks`, the
// signed-in user's tasks of the active blueprint, the answer of a task transition) and in full
// (GET "/{org}/tasks/{id}", which `blueprint start` reads). Times are text as the service sent it.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/json.hpp"
#include "types/api/references.hpp"

namespace vantrel::types::api {

// The epic that holds a task, as named inside the task.
struct EpicRef {
  std::string id;
  std::optional<std::string> name;
};

constexpr auto describe(json::Tag<EpicRef>) {
  using R = EpicRef;
  return json::record("EpicRef", json::required("id", &R::id), json::optional("name", &R::name));
}

struct BlueprintTaskSummary {
  std::string id;
  std::string name;
  // "pending", "in_progress", "completed", "blocked", "skipped"; none counts as "pending".
  std::optional<std::string> status;
  std::optional<std::string> priority;
  std::optional<std::uint32_t> sort_order;
  std::optional<UserRef> assigned_to;
  std::optional<EpicRef> epic;
  std::optional<std::uint32_t> estimated_minutes;
  std::optional<std::uint32_t> session_count;
  std::optional<bool> has_cloud_job;
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;
  std::optional<std::string> started_at;
  std::optional<std::string> completed_at;
};

// The fourteen fields of a listed task, for the task records that begin with them (R is
// BlueprintTaskSummary or a record derived from it).
template <class R>
constexpr auto blueprint_task_summary_fields() {
  using S = std::string;
  using Text = std::optional<std::string>;
  using Count = std::optional<std::uint32_t>;
  return std::make_tuple(
      json::required<R, S>("id", &R::id), json::required<R, S>("name", &R::name),
      json::optional<R, Text>("status", &R::status), json::optional<R, Text>("priority", &R::priority),
      json::optional<R, Count>("sort_order", &R::sort_order),
      json::optional<R, std::optional<UserRef>>("assigned_to", &R::assigned_to),
      json::optional<R, std::optional<EpicRef>>("epic", &R::epic),
      json::optional<R, Count>("estimated_minutes", &R::estimated_minutes),
      json::optional<R, Count>("session_count", &R::session_count),
      json::optional<R, std::optional<bool>>("has_cloud_job", &R::has_cloud_job),
      json::optional<R, Text>("created_at", &R::created_at), json::optional<R, Text>("updated_at", &R::updated_at),
      json::optional<R, Text>("started_at", &R::started_at), json::optional<R, Text>("completed_at", &R::completed_at));
}

constexpr auto describe(json::Tag<BlueprintTaskSummary>) {
  return std::apply([](auto... fields) { return json::record("BlueprintTaskSummary", fields...); },
                    blueprint_task_summary_fields<BlueprintTaskSummary>());
}

// A task that this task depends on.
struct TaskDependencyRef {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> status;
};

constexpr auto describe(json::Tag<TaskDependencyRef>) {
  using R = TaskDependencyRef;
  return json::record("TaskDependencyRef", json::required("id", &R::id), json::optional("name", &R::name),
                      json::optional("status", &R::status));
}

// A recorded agent session linked to the task.
struct LinkedSessionRef {
  std::string id;
  std::optional<std::string> title;
};

constexpr auto describe(json::Tag<LinkedSessionRef>) {
  using R = LinkedSessionRef;
  return json::record("LinkedSessionRef", json::required("id", &R::id), json::optional("title", &R::title));
}

// A task with everything the service tells about it: the listed fields, then these.
struct BlueprintTaskDetail : BlueprintTaskSummary {
  std::optional<std::string> description;
  // Each a text or an object with a `description` text, by intention; any value is kept.
  std::vector<nlohmann::json> acceptance_criteria;
  std::optional<nlohmann::json> ai_context;
  std::optional<nlohmann::json> metadata;
  std::vector<TaskDependencyRef> dependencies;
  std::vector<LinkedSessionRef> linked_sessions;
};

constexpr auto describe(json::Tag<BlueprintTaskDetail>) {
  using R = BlueprintTaskDetail;
  return std::apply(
      [](auto... fields) {
        return json::record("BlueprintTaskDetail", fields..., json::optional("description", &R::description),
                            json::defaulted("acceptance_criteria", &R::acceptance_criteria),
                            json::optional("ai_context", &R::ai_context), json::optional("metadata", &R::metadata),
                            json::defaulted("dependencies", &R::dependencies),
                            json::defaulted("linked_sessions", &R::linked_sessions));
      },
      blueprint_task_summary_fields<R>());
}

struct BlueprintTaskListResponse {
  std::vector<BlueprintTaskSummary> data;
};

constexpr auto describe(json::Tag<BlueprintTaskListResponse>) {
  return json::record("BlueprintTaskListResponse", json::required("data", &BlueprintTaskListResponse::data));
}

struct BlueprintTaskDetailResponse {
  BlueprintTaskDetail data;
};

constexpr auto describe(json::Tag<BlueprintTaskDetailResponse>) {
  return json::record("BlueprintTaskDetailResponse", json::required("data", &BlueprintTaskDetailResponse::data));
}

// ---- How the commands read tasks -----------------------------------------------------------------

// The task's status word; "pending" when it has none.
std::string_view task_status(const BlueprintTaskSummary& task);

// Tasks per status word, in the order the summary of `blueprint tasks` shows them. A task without
// a status, or with a word outside these five, counts as pending.
struct TaskStatusCounts {
  std::size_t pending = 0;
  std::size_t in_progress = 0;
  std::size_t completed = 0;
  std::size_t blocked = 0;
  std::size_t skipped = 0;
  friend bool operator==(const TaskStatusCounts&, const TaskStatusCounts&) = default;
};
TaskStatusCounts count_task_statuses(std::span<const BlueprintTaskSummary> tasks);

// Who the task is assigned to: the assignee's name, else e-mail; none without either.
std::optional<std::string_view> assignee_name(const BlueprintTaskSummary& task);

// The tasks of one epic, as `blueprint tasks` lists them under the epic's name.
struct TaskGroup {
  std::optional<std::string> epic_id;    // none: the group of tasks without an epic
  std::optional<std::string> epic_name;  // the name of the epic's first task that names it
  std::vector<const BlueprintTaskSummary*> tasks;
};

// Groups the tasks by the id of their epic, the groups in the order in which each epic first
// occurs and the tasks in list order; the tasks without an epic form one group after the others.
// The groups point into `tasks`.
std::vector<TaskGroup> group_tasks_by_epic(std::span<const BlueprintTaskSummary> tasks);

// An acceptance criterion as text: a string as it is, an object's `description` text ("Unknown
// criterion" when it has none), any other value as its compact JSON text.
std::string acceptance_criterion_text(const nlohmann::json& criterion);

// The tasks as the pretty JSON array of `blueprint tasks --json`: every key of every task, in
// declared order, absent values as null.
std::string serialize_blueprint_task_summary(std::span<const BlueprintTaskSummary> tasks);

}  // namespace vantrel::types::api
