/*
 * Builds the "blueprint" command family on the CLI11 tree. Each subcommand is added with its
 * argument record, the shared tree state and one handler from the table; its options are then
 * registered against the fields of that record. The create command has the most options and gets a
 * function of its own. Nothing is carried out here: the code only describes what may be typed and
 * which handler belongs to it.
 */
#include "cli/arguments.hpp"
#include "cli/conventions.hpp"
#include "commands/blueprint/blueprint.hpp"
#include "commands/command_builder.hpp"

namespace vantrel::commands::blueprint {
namespace {

using cli::add_positional;
using cli::add_switch;
using cli::add_text;

void add_create(CLI::App& blueprint, cli::TreeState& tree, const Handler<BlueprintCreate>& handler) {
  auto [create, record] = add_command<BlueprintCreate>(
      blueprint, "create", "Generate a blueprint from a goal using AI with full codebase access", tree, handler);
  // The command's own flags count wherever they stand, so that `create add retries --dry-run`
  // previews instead of uploading; "--" ends them for a goal that begins with "-".
  cli::add_words(create, "[GOAL]...",
                 "Goal or description for the blueprint (can be multiple words; flags may follow it, and -- ends "
                 "the flags for a goal that begins with \"-\")",
                 record.goal);
  add_text(create, "--from", "Read goal from a file instead of arguments", record.from);
  // The option may be given several times, and the values gather in one list. The type name only
  // sets the placeholder that the help shows for the value.
  cli::add_repeated_text(create, "-a,--artifact", "Artifact IDs to include as context (can be repeated)",
                         record.artifacts)
      ->type_name("ARTIFACTS");
  // The defaults named in this help text and the next are written by hand. They repeat the initial
  // values in BlueprintCreate, "opus" and 30, so a change there has to be made here too.
  add_text(create, "--model", "Claude model to use (default: opus)", record.model);
  cli::add_number(create, "--max-turns", "Maximum agentic turns for Claude (default: 30)", record.max_turns);
  add_switch(create, "--json", "Output as JSON", record.json);
  add_switch(create, "--dry-run", "Generate and display without uploading to API", record.dry_run);
}

}  // namespace

void add_blueprint_command(CLI::App& root, cli::TreeState& tree, BlueprintHandlers handlers) {
  CLI::App& blueprint = cli::make_family(
      *root.add_subcommand("blueprint", "AI-powered project planning with epics and executable tasks"));
  add_create(blueprint, tree, handlers.create);

  // From here on the local names list, show, review and so on hide the namespace's functions of
  // the same names. The functions to run are therefore taken from the handler table, which also
  // keeps replaced handlers in effect.
  auto [list, list_record] =
      add_command<BlueprintList>(blueprint, "list", "List blueprints for the current project", tree, handlers.list);
  add_switch(list, "--json", "Output as JSON", list_record.json);

  auto [show, show_record] =
      add_command<BlueprintShow>(blueprint, "show", "Show blueprint detail with epics and tasks", tree, handlers.show);
  add_positional(show, "<ID>", "Blueprint ID or slug", show_record.id);
  add_switch(show, "--json", "Output as JSON", show_record.json);

  auto [review, review_record] = add_command<BlueprintReview>(
      blueprint, "review", "Review a blueprint against the local codebase using AI", tree, handlers.review);
  // An id that is not given stays an empty optional, which is how the handler can tell "none
  // named" from a given text.
  add_text(review, "--id", "Blueprint ID (uses latest draft/active if not specified)", review_record.id);

  auto [tasks, tasks_record] = add_command<BlueprintTasks>(
      blueprint, "tasks", "List tasks for the current project's blueprint", tree, handlers.tasks);
  // Registered as plain text: the accepted states are spelled out in the help only, so a new state
  // means editing this sentence as well.
  add_text(tasks, "--status", "Filter by status (pending, in_progress, completed, blocked, skipped)",
           tasks_record.status);
  add_text(tasks, "--blueprint", "Blueprint ID (uses active/draft blueprint if not specified)", tasks_record.blueprint);
  add_switch(tasks, "--json", "Output as JSON", tasks_record.json);

  auto [start, start_record] = add_command<BlueprintStart>(
      blueprint, "start", "Start working on a blueprint task (sets in_progress + injects context)", tree,
      handlers.start);
  add_positional(start, "<ID>", "Task ID", start_record.id);

  auto [complete, complete_record] = add_command<BlueprintComplete>(
      blueprint, "complete", "Mark a blueprint task as completed", tree, handlers.complete);
  add_positional(complete, "<ID>", "Task ID", complete_record.id);

  // The variable cannot carry the subcommand's name, since "export" is reserved in C++.
  auto [exporter, export_record] = add_command<BlueprintExport>(
      blueprint, "export", "Export a blueprint as a plan file to .claude/work/", tree, handlers.exporter);
  add_text(exporter, "--id", "Blueprint ID or slug (auto-detects active blueprint if not specified)", export_record.id);
}

}  // namespace vantrel::commands::blueprint
