/*
 * Fetches blueprints and their tasks from the service and writes them to the terminal as indented
 * text or as JSON. The three commands take the same path: resolve_context yields the client and
 * the ids, a request fetches the records, and with --json these go to print_records and the
 * command ends before any text is built. Otherwise the names and descriptions in the records pass
 * through `shown` and are then painted. The tasks command goes one step further and groups its
 * records by epic; those groups hold pointers into the caller's records, which must stay alive and
 * unmoved until the text is built. No state is kept between calls.
 */
#include "commands/blueprint/listing.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "commands/blueprint/context.hpp"
#include "commands/blueprint/renderers.hpp"
#include "commands/command_output.hpp"
#include "errors/app_error.hpp"
#include "services/client/api_client.hpp"
#include "services/client/blueprint_endpoints.hpp"
#include "text/utf8.hpp"
#include "types/api/blueprint.hpp"

namespace vantrel::commands::blueprint {
namespace {

using output::Color;
using output::Style;
using types::api::BlueprintTaskSummary;

using namespace output::styles;
// The longest description `list` prints, counted in characters rather than bytes and including the
// three dots of a shortened one.
constexpr std::size_t kDescriptionCharacters = 80;

// A JSON text from one of the record writers, with a line end; a writer that fails is `message`.
template <typename Write>
void print_records(output::Terminal& terminal, std::string_view message, Write write) {
  // The text is complete before anything is printed, so a writer that fails halfway leaves no
  // partial JSON on the output.
  std::string text;
  try {
    text = write();
  } catch (const std::exception& error) {
    // The writer's own error text follows the command's message, as in "Failed to serialize tasks
    // to JSON: ...", and the caller sees an AppError whatever standard exception was thrown.
    throw AppError::other(fmt::format("{}: {}", message, error.what()));
  }
  print(terminal, text + "\n");
}

// Takes the summary type, and `show` passes its detail record here too, so both commands derive
// the bar, the counts and the percentage from the same progress_figures call. The bar gets the
// percentage as computed; only the printed number goes through whole_percent.
std::string progress_line(const output::Terminal& terminal, const types::api::BlueprintSummary& blueprint) {
  const types::api::ProgressFigures figures = types::api::progress_figures(blueprint);
  return fmt::format("{} {}/{} tasks ({}%)", progress_bar(terminal, figures.percentage), figures.completed,
                     figures.total, types::api::whole_percent(figures.percentage));
}

std::string short_description(std::string_view description) {
  // Exactly 80 characters still fit and are printed whole. With 81, the first 77 are kept and
  // "..." brings the result back to 80. The cut is made on the raw text, before `shown`, and by
  // characters so that a multi-byte one is not split.
  if (text::character_count(description) <= kDescriptionCharacters) return shown(description);
  return shown(text::first_characters(description, kDescriptionCharacters - 3)) + "...";
}

std::string info_marker(const output::Terminal& terminal) {
  return terminal.paint("i", kGrey);
}

// The glyph and colour of a task's status in the grouped listing.
struct StatusLook {
  std::string_view glyph;
  Color color;
};
// Matches the service's status words exactly, case included. "pending" has no branch of its own:
// it shares the hollow circle with any word not listed here, so a new status still prints.
StatusLook status_look(std::string_view status) {
  if (status == "completed") return {"✓", Color::Green};
  if (status == "in_progress") return {"→", Color::Cyan};
  if (status == "blocked") return {"⊘", Color::Red};
  if (status == "skipped") return {"–", Color::BrightBlack};
  return {"○", Color::BrightBlack};
}

// One heading of the grouped listing. The id and the tasks are borrowed from the records given to
// epic_groups, while the title is a copy.
struct EpicGroup {
  const std::string* epic_id = nullptr;  // none: the tasks without an epic
  std::string title;
  std::vector<const BlueprintTaskSummary*> tasks;
};

// Collects the tasks in one pass, without sorting. Tasks A (epic e1), B (no epic) and C (epic e1)
// give two groups: e1 with A and C, then "Ungrouped" with B.
std::vector<EpicGroup> epic_groups(std::span<const BlueprintTaskSummary> tasks) {
  std::vector<EpicGroup> groups;
  for (const BlueprintTaskSummary& task : tasks) {
    const std::string* epic_id = task.epic ? &task.epic->id : nullptr;
    // Epics are compared by the text of their id, since each task carries its own copy of the epic
    // and the pointers differ. A task without an epic matches only the group whose id is null. Two
    // epics with the same name but different ids stay apart.
    auto group = std::find_if(groups.begin(), groups.end(), [&](const EpicGroup& candidate) {
      return epic_id ? candidate.epic_id && *candidate.epic_id == *epic_id : !candidate.epic_id;
    });
    if (group == groups.end()) {
      // Set once, from the task that opens the group; a different epic name on a later task of
      // that group is ignored.
      std::string title = !task.epic ? "Ungrouped" : task.epic->name.value_or("Unnamed Epic");
      // Adding to the vector can move its elements, so the iterator is taken anew from insert
      // before the task is added through it.
      group = groups.insert(groups.end(), EpicGroup{epic_id, std::move(title), {}});
    }
    group->tasks.push_back(&task);
  }
  return groups;
}

}  // namespace

std::string task_status_icon(const output::Terminal& terminal, std::string_view status) {
  const StatusLook look = status_look(status);
  return terminal.paint(look.glyph, Style{.color = look.color});
}

// The last case covers pending, skipped and unknown words alike. The grouped listing does not use
// this function: there the name takes the glyph's colour, so a completed task is green in one
// command and plain in the other.
std::string styled_task_name(const output::Terminal& terminal, std::string_view name, std::string_view status) {
  if (status == "completed") return shown(name);
  if (status == "in_progress") return terminal.paint(shown(name), kBold);
  if (status == "blocked") return terminal.paint(shown(name), Style{.color = Color::Red});
  return terminal.paint(shown(name), kGrey);
}

void print_tasks_by_epic(output::Terminal& terminal, std::span<const BlueprintTaskSummary> tasks) {
  std::string text;
  for (const EpicGroup& group : epic_groups(tasks)) {
    text += fmt::format("  {} {}\n", terminal.paint("◇", kCyan), terminal.paint(shown(group.title), kBold));
    for (const BlueprintTaskSummary* task : group.tasks) {
      const std::string_view status = types::api::task_status(*task);
      // Looked up once here rather than through task_status_icon, because the colour is needed for
      // the name as well as for the glyph.
      const StatusLook look = status_look(status);
      const std::optional<std::string_view> assignee = types::api::assignee_name(*task);
      text += fmt::format("    {} {} {} {}\n", terminal.paint(look.glyph, Style{.color = look.color}),
                          terminal.paint(shown(task->name), Style{.color = look.color}),
                          terminal.paint("[" + shown(status) + "]", kGrey),
                          assignee ? terminal.paint(" — " + shown(*assignee), kGrey) : std::string());
    }
    text += "\n";
  }
  print(terminal, text);
}

// Counts the records it is given, so after a --status filter the line describes the filtered tasks
// and not the whole blueprint.
void print_task_summary(output::Terminal& terminal, std::span<const BlueprintTaskSummary> tasks) {
  const types::api::TaskStatusCounts counts = types::api::count_task_statuses(tasks);
  std::vector<std::string> parts;
  const std::pair<std::size_t, std::string_view> figures[] = {{counts.pending, "pending"},
                                                              {counts.in_progress, "in_progress"},
                                                              {counts.completed, "completed"},
                                                              {counts.blocked, "blocked"},
                                                              {counts.skipped, "skipped"}};
  for (const auto& [count, word] : figures) {
    // Zero counts are left out, so the separator stands only between figures that are printed.
    if (count > 0) parts.push_back(fmt::format("{} {}", count, word));
  }
  print(terminal, fmt::format("  {} {}\n", terminal.paint("Summary:", kGrey),
                              terminal.paint(fmt::format("{}", fmt::join(parts, ", ")), kGrey)));
}

void list(const BlueprintList& args, CommandContext& context) {
  output::Terminal& terminal = context.terminal;
  const BlueprintContext blueprints = resolve_context(context);
  blueprints.client->log(
      "BLUEPRINT", fmt::format("listing blueprints: org={} project={}", blueprints.org_id, blueprints.project_id));
  const types::api::BlueprintListResponse listed =
      services::list_blueprints(*blueprints.client, blueprints.org_id, blueprints.project_id);
  // Comes before the check for an empty list, so a project without blueprints still gets the
  // serializer's output and not the hint meant for a reader.
  if (args.json) {
    return print_records(terminal, "Failed to serialize blueprints to JSON",
                         [&] { return types::api::serialize_blueprint_summary(listed.data); });
  }

  const std::string project = terminal.paint(shown(blueprints.project_name), kBold);
  std::string text = "\n";
  if (listed.data.empty()) {
    text += fmt::format("  {} No blueprints found for {}\n", info_marker(terminal), project);
    text += fmt::format("  {} Create one with {} or in the dashboard.\n\n", terminal.paint("→", kGrey),
                        terminal.paint("vantrel blueprint create", kCyan));
    return print(terminal, text);
  }
  text += fmt::format("  Blueprints for {}\n\n", project);
  for (const types::api::BlueprintSummary& blueprint : listed.data) {
    text += fmt::format("    {} {}\n", terminal.paint(shown(blueprint.name), kBold),
                        status_badge(terminal, blueprint.status));
    if (blueprint.description) text += "    " + terminal.paint(short_description(*blueprint.description), kGrey) + "\n";
    text += "    " + progress_line(terminal, blueprint) + "\n";
    // Both the creator and the creator's email may be absent; either gap prints "unknown".
    const std::string creator =
        blueprint.created_by && blueprint.created_by->email ? shown(*blueprint.created_by->email) : "unknown";
    text += fmt::format("    Created by {} {} {} epics\n\n", terminal.paint(creator, kCyan), terminal.paint("•", kGrey),
                        blueprint.epic_count.value_or(0));
  }
  print(terminal, text);
}

void show(const BlueprintShow& args, CommandContext& context) {
  output::Terminal& terminal = context.terminal;
  const BlueprintContext blueprints = resolve_context(context);
  blueprints.client->log("BLUEPRINT",
                         fmt::format("fetching blueprint detail: org={} id={}", blueprints.org_id, args.id));
  const types::api::BlueprintDetail detail =
      services::get_blueprint(*blueprints.client, blueprints.org_id, args.id).data;
  if (args.json) {
    return print_records(terminal, "Failed to serialize blueprint to JSON",
                         [&] { return types::api::serialize_blueprint_detail(detail); });
  }

  std::string text = fmt::format("\n  Blueprint: {} {}\n", terminal.paint(shown(detail.name), kBold),
                                 status_badge(terminal, detail.status));
  if (detail.description) text += "  " + terminal.paint(shown(*detail.description), kGrey) + "\n";
  text += "\n  Progress: " + progress_line(terminal, detail) + "\n\n";
  // The heading and the progress line are already in the text, so a blueprint without epics still
  // shows them above this note.
  if (detail.epics.empty()) {
    text += fmt::format("  {} No epics defined yet.\n", info_marker(terminal));
    return print(terminal, text);
  }
  std::size_t number = 0;
  for (const types::api::BlueprintEpic& epic : detail.epics) {
    const types::api::EpicTaskFigures figures = types::api::epic_task_figures(epic);
    // Epics are numbered from 1 in the order the service sent them; the number is a position in
    // this output, not an id.
    text += fmt::format("  Epic {}: {} ({}/{} tasks)\n", ++number, terminal.paint(shown(epic.name), kBold),
                        figures.completed, figures.total);
    if (epic.tasks.empty()) text += fmt::format("    {} No tasks\n", info_marker(terminal));
    for (const BlueprintTaskSummary& task : epic.tasks) {
      const std::string_view status = types::api::task_status(task);
      text +=
          fmt::format("    {} {} {}", task_status_icon(terminal, status), styled_task_name(terminal, task.name, status),
                      terminal.paint("[" + shown(status) + "]", kGrey));
      // An unassigned task ends after its status, with no placeholder.
      if (const std::optional<std::string_view> assignee = types::api::assignee_name(task)) {
        text += fmt::format(" {} {}", terminal.paint("~", kGrey), terminal.paint(shown(*assignee), kCyan));
      }
      text += "\n";
    }
    text += "\n";
  }
  print(terminal, text);
}

void list_tasks(const BlueprintTasks& args, CommandContext& context) {
  output::Terminal& terminal = context.terminal;
  const BlueprintContext blueprints = resolve_context(context);
  ChosenBlueprint chosen;
  if (args.blueprint) {
    // The fetched blueprint's id, so that a slug names the blueprint as well as an id does.
    const types::api::BlueprintDetail detail =
        services::get_blueprint(*blueprints.client, blueprints.org_id, *args.blueprint).data;
    chosen = {detail.id, detail.name};
  } else {
    chosen = select_blueprint(*blueprints.client, blueprints.org_id, blueprints.project_id);
  }
  // Keeps the records in a local vector that outlives the grouping below, whose pointers refer to
  // it. The status filter is handed to the request, not applied here.
  const std::vector<BlueprintTaskSummary> tasks =
      services::list_blueprint_tasks(*blueprints.client, blueprints.org_id, chosen.id, args.status).data;
  if (args.json) {
    return print_records(terminal, "Failed to serialize tasks to JSON",
                         [&] { return types::api::serialize_blueprint_task_summary(tasks); });
  }

  const std::string name = terminal.paint(shown(chosen.name), kBold);
  if (tasks.empty()) {
    std::string text = fmt::format("  {} No tasks found for {}.\n", info_marker(terminal), name);
    // The hint appears only when a filter was given, since without one there is nothing to widen.
    if (args.status) {
      text += fmt::format("  {} Try without --status to see all tasks.\n", terminal.paint("→", kGrey));
    }
    return print(terminal, text);
  }
  print(terminal, fmt::format("  Tasks for {}\n\n", name));
  print_tasks_by_epic(terminal, tasks);
  print_task_summary(terminal, tasks);
}

}  // namespace vantrel::commands::blueprint
