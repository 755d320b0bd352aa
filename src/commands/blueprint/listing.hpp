#pragma once

// `blueprint list`, `blueprint show` and `blueprint tasks`: the project's blueprints, one
// blueprint with its epics and tasks, and the tasks of one blueprint grouped by epic; each as
// text or, with --json, as the service's records. They change nothing.

#include <span>
#include <string>
#include <string_view>

#include "commands/blueprint/blueprint.hpp"
#include "output/terminal.hpp"
#include "types/api/blueprint_task.hpp"

namespace vantrel::commands::blueprint {

void list(const BlueprintList& args, CommandContext& context);
void show(const BlueprintShow& args, CommandContext& context);
void list_tasks(const BlueprintTasks& args, CommandContext& context);

// The glyph of a task's status in `show`: "✓" green, "→" cyan, "⊘" red, "–" bright black for
// completed, in_progress, blocked and skipped; "○" bright black for anything else.
std::string task_status_icon(const output::Terminal& terminal, std::string_view status);

// A task's name in `show`: plain when completed, bold in progress, red when blocked, bright black
// otherwise. The name loses its control characters.
std::string styled_task_name(const output::Terminal& terminal, std::string_view name, std::string_view status);

// The tasks under their epics, in the order each group first occurs: the epic's name (from the
// group's first task; "Unnamed Epic" without one), "Ungrouped" for the tasks without an epic.
void print_tasks_by_epic(output::Terminal& terminal, std::span<const types::api::BlueprintTaskSummary> tasks);

// "  Summary: 2 pending, 1 completed": the counts above zero, pending first.
void print_task_summary(output::Terminal& terminal, std::span<const types::api::BlueprintTaskSummary> tasks);

}  // namespace vantrel::commands::blueprint
