// `sessions`, `blueprint`, `resources` and `playbooks`.

#include "cli/arguments.hpp"
#include "cli/command_builders.hpp"
#include "cli/conventions.hpp"

namespace vantrel::cli {
namespace {

// SessionsShare starts with "org" and "transcript", one word from each list; keep those defaults
// in step when changing the words.
constexpr std::array<std::string_view, 2> kShareAccess{"org", "public"};
constexpr std::array<std::string_view, 3> kShareLevels{"summary", "transcript", "full"};

// The resource kinds' words, in the order of the enumeration's descriptor.
constexpr auto kResourceTypeWords = [] {
  // The array takes its size from the descriptor and keeps its order, so an index into the texts
  // is also an index into the descriptor's words. The --type option depends on that to turn a
  // chosen word back into its value. A kind added to the descriptor appears here without further
  // change.
  constexpr auto& words = json::descriptor_of<ResourceType>.words;
  std::array<std::string_view, words.size()> texts{};
  for (std::size_t i = 0; i < words.size(); ++i) texts[i] = words[i].text;
  return texts;
}();

constexpr const char* kSessionOrgHelp = "Organization slug (when not resolvable from git context)";
constexpr const char* kSessionJsonHelp = "Output JSON for piping";
constexpr const char* kSessionIdHelp = "Session id — full id or a short prefix from `sessions list`";

// The pattern for the leaf commands in this group: add_leaf yields the CLI11 command and its
// record, and each option is then given the record field it belongs to. The family type passed to
// as_family_command must be the one whose variant lists the record, here Sessions for
// SessionsList. A new leaf therefore needs a record, an entry in that variant and a function like
// this one, called from add_sessions_command.
void add_sessions_list(CLI::App& sessions, TreeState& tree) {
  auto [list, record] = add_leaf<SessionsList>(sessions, "list", "List recent sessions (current project by default)",
                                               as_family_command<Sessions>(tree));
  // The field already holds 25, which is what a command line without --limit leaves in place.
  add_number(list, "-n,--limit", "Maximum number of sessions to show (max 100)", record.limit);
  add_switch(list, "--all-projects", "List sessions across all projects in the organization", record.all_projects);
  add_text(list, "--user", "Filter by user id (or \"me\" for your own sessions)", record.user);
  add_text(list, "--since", "Only show sessions started after this point (YYYY-MM-DD, 7d, 24h, 2w)", record.since);
  // Declared as text and not as a choice, so the words in the help are a description and not a
  // list that this declaration enforces.
  add_text(list, "--status", "Filter by status (active, completed)", record.status);
  add_text(list, "--org", kSessionOrgHelp, record.org);
  add_switch(list, "--json", kSessionJsonHelp, record.json);
}

void add_sessions_show(CLI::App& sessions, TreeState& tree) {
  auto [show, record] = add_leaf<SessionsShow>(
      sessions, "show", "Show full detail for a session (header, analysis, tasks, shares)",
      as_family_command<Sessions>(tree));
  // Angle brackets mark an argument that has to be given, which is why the field is a plain
  // string; the square brackets of [TRANSCRIPT_ID] below go with an optional field.
  add_positional(show, "<ID>", kSessionIdHelp, record.id);
  add_text(show, "--org", kSessionOrgHelp, record.org);
  add_switch(show, "--json", kSessionJsonHelp, record.json);
}

// One command covers three actions on a session's links. Creating one is the case where neither
// --list nor --revoke is given, so the access, level and expiry options carry defaults in the
// record.
void add_sessions_share(CLI::App& sessions, TreeState& tree) {
  auto [share, record] = add_leaf<SessionsShare>(sessions, "share", "Create, list, or revoke share links for a session",
                                                 as_family_command<Sessions>(tree));
  add_positional(share, "<ID>", kSessionIdHelp, record.id);
  // Choices also take the tree, where the accepted words of an option are kept for help to list.
  add_choice(share, tree, "--access", "Who can open the link: org members or anyone (public requires admin)",
             kShareAccess, record.access);
  add_choice(share, tree, "--level", "How much the link exposes", kShareLevels, record.level);
  add_number(share, "--expires", "Days until the link expires (0 = never)", record.expires);
  // The option is kept in a variable because the exclusion below needs both ends.
  CLI::Option* list = add_switch(share, "--list", "List existing shares for this session", record.list);
  // Changes the value name in help and in error messages to "--revoke <SHARE_ID>" in place of one
  // derived from the flag.
  CLI::Option* revoke =
      add_text(share, "--revoke", "Revoke a share by id (short ids accepted)", record.revoke)->type_name("SHARE_ID");
  // CLI11 records an exclusion on both options, so one call is enough to refuse the pair in either
  // order.
  list->excludes(revoke);
  add_text(share, "--org", kSessionOrgHelp, record.org);
  add_switch(share, "--json", kSessionJsonHelp, record.json);
}

// The window options do not exclude each other here: "--week --since 7d" parses and sets both
// fields. The precedence that the help promises is left to the code that runs the report, which
// receives the raw texts.
void add_sessions_report(CLI::App& sessions, TreeState& tree) {
  auto [report, record] = add_leaf<SessionsReport>(
      sessions, "report", "Team/project digest: sessions, cost, top agents, trends", as_family_command<Sessions>(tree));
  add_switch(report, "--week", "Report on the last 7 days (default window)", record.week);
  add_text(report, "--since", "Window start (YYYY-MM-DD, 7d, 24h, 2w) — overrides --week", record.since);
  add_text(report, "--until", "Window end (YYYY-MM-DD, 7d, 24h, 2w) — defaults to now", record.until);
  add_switch(report, "--all-projects", "Report across all projects in the organization", record.all_projects);
  add_text(report, "--org", kSessionOrgHelp, record.org);
  add_switch(report, "--json", kSessionJsonHelp, record.json);
}

void add_sessions_import(CLI::App& sessions, TreeState& tree) {
  auto [importer, record] =
      add_leaf<SessionsImport>(sessions, "import", "Import historical conversations from local Claude Code JSONL files",
                               as_family_command<Sessions>(tree));
  // Leaving the id out is valid and keeps the field empty, which by the help text means bulk
  // discovery.
  add_positional(importer, "[TRANSCRIPT_ID]", "Specific transcript ID (UUID) to import — skips bulk discovery",
                 record.transcript_id);
  add_text(importer, "--path", "Override scan directory (default: ~/.claude/projects/)", record.path);
  add_text(importer, "--project", "Filter to a specific project (matches directory name)", record.project);
  add_text(importer, "--since", "Only import files modified after this date (YYYY-MM-DD)", record.since);
  add_switch(importer, "--dry-run", "Show what would be imported without actually importing", record.dry_run);
  add_switch(importer, "-y,--yes", "Skip confirmation prompt", record.yes);
  // An empty group is CLI11's way to hide an option from help. It still parses, and without it the
  // record's 10 applies.
  add_number(importer, "--batch-size", "Number of conversations per API request", record.batch_size)->group("");
}

// Option order matters for this command: "create --dry-run add login" sets dry_run and gives two
// goal words, while "create add login --dry-run" gives three goal words and leaves dry_run false.
void add_blueprint_create(CLI::App& blueprint, TreeState& tree) {
  auto [create, record] =
      add_leaf<BlueprintCreate>(blueprint, "create", "Generate a blueprint from a goal using AI with full codebase access",
                                as_family_command<Blueprint>(tree));
  // The brackets and dots mark zero or more words, so an empty goal passes this declaration, as is
  // needed when the goal comes from --from.
  add_words(create, "[GOAL]...", "Goal or description for the blueprint (can be multiple words)", record.goal);
  add_text(create, "--from", "Read goal from a file instead of arguments", record.from);
  // Each use of the option adds to the vector, so "-a x -a y" leaves two entries. The type name
  // sets the word that help shows for the value.
  add_repeated_text(create, "-a,--artifact", "Artifact IDs to include as context (can be repeated)", record.artifacts)
      ->type_name("ARTIFACTS");
  add_text(create, "--model", "Claude model to use (default: opus)", record.model);
  add_number(create, "--max-turns", "Maximum agentic turns for Claude (default: 30)", record.max_turns);
  add_switch(create, "--json", "Output as JSON", record.json);
  add_switch(create, "--dry-run", "Generate and display without uploading to API", record.dry_run);
  // From the first goal word on, every word is a goal word, "--dry-run" too.
  create.positionals_at_end();
}

}  // namespace

// Creates the family on the root first, since each leaf is attached to the family command and not
// to the root.
void add_sessions_command(CLI::App& root, TreeState& tree) {
  CLI::App& sessions = make_family(*root.add_subcommand("sessions", "Browse, inspect, share, and report on sessions"));
  add_sessions_list(sessions, tree);
  add_sessions_show(sessions, tree);
  add_sessions_share(sessions, tree);
  add_sessions_report(sessions, tree);
  add_sessions_import(sessions, tree);
}

// Apart from `create`, the leaves are short enough to be declared in place. They share one
// `deliver`, whereas add_blueprint_create makes its own for the same family type.
void add_blueprint_command(CLI::App& root, TreeState& tree) {
  CLI::App& blueprint =
      make_family(*root.add_subcommand("blueprint", "AI-powered project planning with epics and executable tasks"));
  const auto deliver = as_family_command<Blueprint>(tree);
  add_blueprint_create(blueprint, tree);

  auto [list, list_record] = add_leaf<BlueprintList>(blueprint, "list", "List blueprints for the current project", deliver);
  add_switch(list, "--json", "Output as JSON", list_record.json);

  auto [show, show_record] = add_leaf<BlueprintShow>(blueprint, "show", "Show blueprint detail with epics and tasks", deliver);
  add_positional(show, "<ID>", "Blueprint ID or slug", show_record.id);
  add_switch(show, "--json", "Output as JSON", show_record.json);

  // The id is an option here and not a positional as in `show`, because it may be left out; the
  // record then holds no id, and the choice of a blueprint falls to the code that runs the review.
  auto [review, review_record] =
      add_leaf<BlueprintReview>(blueprint, "review", "Review a blueprint against the local codebase using AI", deliver);
  add_text(review, "--id", "Blueprint ID (uses latest draft/active if not specified)", review_record.id);

  auto [tasks, tasks_record] =
      add_leaf<BlueprintTasks>(blueprint, "tasks", "List tasks for the current project's blueprint", deliver);
  add_text(tasks, "--status", "Filter by status (pending, in_progress, completed, blocked, skipped)",
           tasks_record.status);
  add_text(tasks, "--blueprint", "Blueprint ID (uses active/draft blueprint if not specified)", tasks_record.blueprint);
  add_switch(tasks, "--json", "Output as JSON", tasks_record.json);

  // `start` and `complete` take the same single task id; what tells them apart after the parse is
  // the type of their record, not its contents.
  auto [start, start_record] = add_leaf<BlueprintStart>(
      blueprint, "start", "Start working on a blueprint task (sets in_progress + injects context)", deliver);
  add_positional(start, "<ID>", "Task ID", start_record.id);

  auto [complete, complete_record] =
      add_leaf<BlueprintComplete>(blueprint, "complete", "Mark a blueprint task as completed", deliver);
  add_positional(complete, "<ID>", "Task ID", complete_record.id);

  auto [exporter, export_record] =
      add_leaf<BlueprintExport>(blueprint, "export", "Export a blueprint as a plan file to .claude/work/", deliver);
  add_text(exporter, "--id", "Blueprint ID or slug (auto-detects active blueprint if not specified)", export_record.id);
}

void add_resources_command(CLI::App& root, TreeState& tree) {
  CLI::App& resources = make_family(*root.add_subcommand("resources", "Browse, inspect, and import AI resources"));
  const auto deliver = as_family_command<Resources>(tree);
  // Shared by `list` and `show` so that both accept the same words. The choice reports an index,
  // which is looked up in the descriptor: index 0 stores the value of its first word. The field is
  // captured by reference, so the record has to stay where it is until the parse has run; without
  // the option the field remains empty.
  auto add_type = [&tree](CLI::App& command, std::optional<ResourceType>& field) {
    add_choice(command, tree, "-t,--type", "Filter by resource type", kResourceTypeWords,
               [&field](std::size_t index) { field = json::descriptor_of<ResourceType>.words[index].value; });
  };

  auto [list, list_record] = add_leaf<ResourcesList>(resources, "list", "List resources", deliver);
  add_type(list, list_record.type);
  add_text(list, "-o,--org", "Organization slug", list_record.org);
  add_text(list, "-p,--project", "Project slug", list_record.project);

  auto [show, show_record] = add_leaf<ResourcesShow>(resources, "show", "Show resource details", deliver);
  add_positional(show, "<NAME>", "Resource name", show_record.name);
  add_type(show, show_record.type);
  add_text(show, "-o,--org", "Organization slug", show_record.org);
  add_text(show, "-p,--project", "Project slug", show_record.project);

  // Unlike `show`, this command has no --type, and its record has no field for one.
  auto [inspect, inspect_record] =
      add_leaf<ResourcesInspect>(resources, "inspect", "Inspect resource configuration", deliver);
  add_positional(inspect, "<NAME>", "Resource name", inspect_record.name);
  add_text(inspect, "-o,--org", "Organization slug", inspect_record.org);
  add_text(inspect, "-p,--project", "Project slug", inspect_record.project);

  auto [importer, import_record] = add_leaf<ResourcesImport>(resources, "import", "Import local resources to vantrel", deliver);
  add_switch(importer, "--auto-import", "Auto-import all without prompting", import_record.auto_import);
  add_switch(importer, "--dry-run", "Dry run - show what would be imported", import_record.dry_run);
}

// Same shape as the other families. `show` takes an --org but no --project, matching the fields of
// PlaybooksShow.
void add_playbooks_command(CLI::App& root, TreeState& tree) {
  CLI::App& playbooks =
      make_family(*root.add_subcommand("playbooks", "View playbooks and conventions applied to your projects"));
  const auto deliver = as_family_command<Playbooks>(tree);

  auto [list, list_record] =
      add_leaf<PlaybooksList>(playbooks, "list", "List applicable playbooks for the current project", deliver);
  add_text(list, "-o,--org", "Organization slug", list_record.org);
  add_text(list, "-p,--project", "Project slug", list_record.project);
  // A switch needs no value, so its field is a plain bool that starts as false.
  add_switch(list, "-d,--detail", "Show detailed convention list", list_record.detail);

  auto [show, show_record] = add_leaf<PlaybooksShow>(playbooks, "show", "Show playbook details", deliver);
  add_positional(show, "<ID>", "Subscription ID", show_record.id);
  add_text(show, "-o,--org", "Organization slug", show_record.org);
}

}  // namespace vantrel::cli
