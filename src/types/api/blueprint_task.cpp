/*
 * Derives what the commands show about tasks: status counts, assignee, groups by epic, criterion
 * texts and JSON. Counting uses the same status fallback as a single task's status. Status words,
 * assignee names and the groups' task pointers can refer into the tasks passed in, which must stay
 * alive and unmoved.
 */
#include "types/api/blueprint_task.hpp"

#include <algorithm>

#include "types/api/pretty_list.hpp"

namespace vantrel::types::api {

std::string_view task_status(const BlueprintTaskSummary& task) {
  return task.status ? std::string_view(*task.status) : std::string_view("pending");
}

TaskStatusCounts count_task_statuses(std::span<const BlueprintTaskSummary> tasks) {
  TaskStatusCounts counts;
  for (const BlueprintTaskSummary& task : tasks) {
    const std::string_view status = task_status(task);
    if (status == "in_progress") {
      ++counts.in_progress;
    } else if (status == "completed") {
      ++counts.completed;
    } else if (status == "blocked") {
      ++counts.blocked;
    } else if (status == "skipped") {
      ++counts.skipped;
    } else {
      ++counts.pending;
    }
  }
  return counts;
}

std::optional<std::string_view> assignee_name(const BlueprintTaskSummary& task) {
  if (!task.assigned_to) return std::nullopt;
  // A name that is present but empty still wins over the e-mail.
  if (task.assigned_to->name) return *task.assigned_to->name;
  if (task.assigned_to->email) return *task.assigned_to->email;
  return std::nullopt;
}

std::vector<TaskGroup> group_tasks_by_epic(std::span<const BlueprintTaskSummary> tasks) {
  std::vector<TaskGroup> groups;
  TaskGroup without_epic;
  for (const BlueprintTaskSummary& task : tasks) {
    if (!task.epic) {
      without_epic.tasks.push_back(&task);
      continue;
    }
    // Epics match by id alone: tasks of epics B, A, none, B give B with two tasks, A with one,
    // then the group without an epic.
    auto group = std::find_if(groups.begin(), groups.end(),
                              [&](const TaskGroup& candidate) { return candidate.epic_id == task.epic->id; });
    // Inserting can reallocate the vector, so the iterator is taken from the insertion's result.
    if (group == groups.end()) group = groups.insert(groups.end(), TaskGroup{task.epic->id, std::nullopt, {}});
    // A later task can supply the name that earlier ones lacked; once set, it stays.
    if (!group->epic_name) group->epic_name = task.epic->name;
    group->tasks.push_back(&task);
  }
  if (!without_epic.tasks.empty()) groups.push_back(std::move(without_epic));
  return groups;
}

std::string acceptance_criterion_text(const nlohmann::json& criterion) {
  if (criterion.is_string()) return criterion.get<std::string>();
  if (criterion.is_object()) {
    auto description = criterion.find("description");
    // A description that is not text counts as missing.
    if (description != criterion.end() && description->is_string()) return description->get<std::string>();
    return "Unknown criterion";
  }
  return json::write_compact(criterion);
}

std::string serialize_blueprint_task_summary(std::span<const BlueprintTaskSummary> tasks) {
  return write_pretty_list(tasks);
}

}  // namespace vantrel::types::api
