/*
 * Builds the `sessions` branch of the command tree: a parent command and five subcommands, each
 * with its options attached to the fields of one option record. The add_ functions below follow
 * the same path: add_command supplies the subcommand and its record and takes the handler, then
 * the cli helpers connect each option to a field. Dates and ids stay text at this stage and are
 * interpreted by the handlers.
 */
#include "cli/arguments.hpp"
#include "cli/conventions.hpp"
#include "commands/command_builder.hpp"
#include "commands/sessions/sessions.hpp"

namespace vantrel::commands::sessions {
namespace {

using cli::add_choice;
using cli::add_number;
using cli::add_positional;
using cli::add_switch;
using cli::add_text;

// The accepted words of --access and --level. They must include the defaults in SessionsShare,
// "org" and "transcript", and they go into the share request unchanged.
constexpr std::array<std::string_view, 2> kShareAccess{"org", "public"};
constexpr std::array<std::string_view, 3> kShareLevels{"summary", "transcript", "full"};

constexpr const char* kSessionOrgHelp = "Organization slug (when not resolvable from git context)";
constexpr const char* kSessionJsonHelp = "Output JSON for piping";
constexpr const char* kSessionIdHelp = "Session id — full id or a short prefix from `sessions list`";

// record supplies the defaults as well as receiving the parsed values: limit starts at 25 from
// SessionsList, so a default is changed there and not here.
void add_list(CLI::App& sessions, cli::TreeState& tree, const Handler<SessionsList>& handler) {
  auto [list, record] =
      add_command<SessionsList>(sessions, "list", "List recent sessions (current project by default)", tree, handler);
  add_number(list, "-n,--limit", "Maximum number of sessions to show (max 100)", record.limit);
  add_switch(list, "--all-projects", "List sessions across all projects in the organization", record.all_projects);
  add_text(list, "--user", "Filter by user id (or \"me\" for your own sessions)", record.user);
  add_text(list, "--since", "Only show sessions started after this point (YYYY-MM-DD, 7d, 24h, 2w)", record.since);
  add_text(list, "--status", "Filter by status (active, completed)", record.status);
  add_text(list, "--org", kSessionOrgHelp, record.org);
  add_switch(list, "--json", kSessionJsonHelp, record.json);
}

void add_show(CLI::App& sessions, cli::TreeState& tree, const Handler<SessionsShow>& handler) {
  auto [show, record] = add_command<SessionsShow>(
      sessions, "show", "Show full detail for a session (header, analysis, tasks, shares)", tree, handler);
  // record.id is a plain string, so a missing ID could not be told from an empty one; the angle
  // brackets mark it as required, unlike the square-bracketed [TRANSCRIPT_ID] of import, whose
  // field is optional.
  add_positional(show, "<ID>", kSessionIdHelp, record.id);
  add_text(show, "--org", kSessionOrgHelp, record.org);
  add_switch(show, "--json", kSessionJsonHelp, record.json);
}

void add_share(CLI::App& sessions, cli::TreeState& tree, const Handler<SessionsShare>& handler) {
  auto [share, record] =
      add_command<SessionsShare>(sessions, "share", "Create, list, or revoke share links for a session", tree, handler);
  add_positional(share, "<ID>", kSessionIdHelp, record.id);
  add_choice(share, tree, "--access", "Who can open the link: org members or anyone (public requires admin)",
             kShareAccess, record.access);
  add_choice(share, tree, "--level", "How much the link exposes", kShareLevels, record.level);
  add_number(share, "--expires", "Days until the link expires (0 = never)", record.expires);
  CLI::Option* list = add_switch(share, "--list", "List existing shares for this session", record.list);
  CLI::Option* revoke =
      add_text(share, "--revoke", "Revoke a share by id (short ids accepted)", record.revoke)->type_name("SHARE_ID");
  // CLI11 applies the exclusion in both directions, so giving --list and --revoke together is a
  // parsing error and the handler does not have to choose between them.
  list->excludes(revoke);
  add_text(share, "--org", kSessionOrgHelp, record.org);
  add_switch(share, "--json", kSessionJsonHelp, record.json);
}

void add_report(CLI::App& sessions, cli::TreeState& tree, const Handler<SessionsReport>& handler) {
  auto [report, record] = add_command<SessionsReport>(
      sessions, "report", "Team/project digest: sessions, cost, top agents, trends", tree, handler);
  add_switch(report, "--week", "Report on the last 7 days (default window)", record.week);
  // Both bounds are stored as typed. report_window reads them later against a given now, which is
  // how a relative 7d and an absolute date can share one option.
  add_text(report, "--since", "Window start (YYYY-MM-DD, 7d, 24h, 2w) — overrides --week", record.since);
  add_text(report, "--until", "Window end (YYYY-MM-DD, 7d, 24h, 2w) — defaults to now", record.until);
  add_switch(report, "--all-projects", "Report across all projects in the organization", record.all_projects);
  add_text(report, "--org", kSessionOrgHelp, record.org);
  add_switch(report, "--json", kSessionJsonHelp, record.json);
}

void add_import(CLI::App& sessions, cli::TreeState& tree, const Handler<SessionsImport>& handler) {
  auto [importer, record] = add_command<SessionsImport>(
      sessions, "import", "Import historical conversations from local Claude Code JSONL files", tree, handler);
  add_positional(importer, "[TRANSCRIPT_ID]", "Specific transcript ID (UUID) to import — skips bulk discovery",
                 record.transcript_id);
  add_text(importer, "--path", "Override scan directory (default: ~/.claude/projects/)", record.path);
  add_text(importer, "--project", "Filter to a specific project (matches directory name)", record.project);
  add_text(importer, "--since", "Only import files modified after this date (YYYY-MM-DD)", record.since);
  add_switch(importer, "--dry-run", "Show what would be imported without actually importing", record.dry_run);
  add_switch(importer, "-y,--yes", "Skip confirmation prompt", record.yes);
  // An empty group name makes CLI11 leave the option out of the help output, while --batch-size is
  // still accepted. The field is a std::size_t, not the std::uint32_t of the other counts, hence
  // the separate helper.
  cli::add_size(importer, "--batch-size", "Number of conversations per API request", record.batch_size)->group("");
}

}  // namespace

void add_sessions_command(CLI::App& root, cli::TreeState& tree, SessionsHandlers handlers) {
  // The subcommands hang off the reference returned by make_family, not off root, so they are
  // reached as `vantrel sessions <name>`. CLI11 keeps them in the order of these calls.
  CLI::App& sessions =
      cli::make_family(*root.add_subcommand("sessions", "Browse, inspect, share, and report on sessions"));
  add_list(sessions, tree, handlers.list);
  add_show(sessions, tree, handlers.show);
  add_share(sessions, tree, handlers.share);
  add_report(sessions, tree, handlers.report);
  add_import(sessions, tree, handlers.importer);
}

}  // namespace vantrel::commands::sessions
