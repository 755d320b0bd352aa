#pragma once

// The dispatcher: from the process arguments to exactly one command handler.
//
// In order: parse (help, version and command-line errors end the process there); the background
// update check, except for `code` and `sidecar`; --no-color; --plain; the debug log with the
// value of --debug; then the status overview when no subcommand was given, the completion
// script for `completions`, or the one handler of the command's row. A handler's AppError
// travels up unchanged; the entry prints it.
//
// Every step and handler is a row of a DispatchTable, so tests can record who was called with
// what. default_dispatch_table() (dispatch_table.cpp) holds the real ones; a command's issue
// plugs its handler in there:
//
//   table.sessions_list = commands::sessions::run_list;  // void(const cli::SessionsList&, CommandContext&)

#include <functional>
#include <string>
#include <string_view>

#include "cli/cli.hpp"
#include "commands/command_context.hpp"

namespace vantrel::main {

using commands::CommandContext;

// The handler of one command: its record and the context.
template <typename Record>
using Handler = std::function<void(const Record&, CommandContext&)>;

struct DispatchTable {
  // Start-up steps.
  std::function<void()> background_update_check;
  std::function<void()> disable_colors;
  std::function<void()> enable_plain_output;
  std::function<void(bool enabled)> init_debug_log;

  // No subcommand, and `completions`, which the dispatcher answers itself.
  std::function<void(CommandContext&)> status_overview;
  std::function<void(cli::CompletionShell)> completions;

  // `code`, and `sidecar` as the `code` record it stands for; the only handler given --debug.
  std::function<void(const cli::Code&, bool debug, CommandContext&)> code;

  Handler<cli::AuthLogin> auth_login;
  Handler<cli::AuthLogout> auth_logout;
  Handler<cli::AuthStatus> auth_status;
  Handler<cli::Init> init;
  std::function<void(CommandContext&)> update_check;  // `update --check`, whatever --yes says
  std::function<void(bool yes, CommandContext&)> update;

  Handler<cli::OrgInfo> org_info;
  Handler<cli::OrgUpdate> org_update;
  Handler<cli::OrgDelete> org_delete;
  Handler<cli::ProjectCreate> project_create;
  Handler<cli::ProjectList> project_list;
  Handler<cli::ProjectInfo> project_info;
  Handler<cli::ProjectUpdate> project_update;
  Handler<cli::ProjectDelete> project_delete;
  Handler<cli::MembersList> members_list;
  Handler<cli::MembersInvite> members_invite;
  Handler<cli::MembersUpdate> members_update;
  Handler<cli::MembersRemove> members_remove;
  Handler<cli::MembersInvitations> members_invitations;

  Handler<cli::ResourcesList> resources_list;
  Handler<cli::ResourcesShow> resources_show;
  Handler<cli::ResourcesInspect> resources_inspect;
  Handler<cli::ResourcesImport> resources_import;
  Handler<cli::PlaybooksList> playbooks_list;
  Handler<cli::PlaybooksShow> playbooks_show;

  Handler<cli::SessionsList> sessions_list;
  Handler<cli::SessionsShow> sessions_show;
  Handler<cli::SessionsShare> sessions_share;
  Handler<cli::SessionsReport> sessions_report;
  Handler<cli::SessionsImport> sessions_import;

  Handler<cli::BlueprintCreate> blueprint_create;
  Handler<cli::BlueprintList> blueprint_list;
  Handler<cli::BlueprintShow> blueprint_show;
  Handler<cli::BlueprintReview> blueprint_review;
  Handler<cli::BlueprintTasks> blueprint_tasks;
  Handler<cli::BlueprintStart> blueprint_start;
  Handler<cli::BlueprintComplete> blueprint_complete;
  Handler<cli::BlueprintExport> blueprint_export;

  Handler<cli::ExperimentsCreate> experiments_create;
  Handler<cli::ExperimentsList> experiments_list;
  Handler<cli::ExperimentsShow> experiments_show;
  Handler<cli::ExperimentsMetrics> experiments_metrics;
  Handler<cli::ExperimentsDeploy> experiments_deploy;

  Handler<cli::Whoami> whoami;
  // The words of the message joined with single spaces (empty without words).
  std::function<void(const std::string& message, CommandContext&)> feedback;

  Handler<cli::InternalHookHandler> hook_handler;
  Handler<cli::InternalTestHarness> test_harness;
  Handler<cli::LspStart> lsp_start;
  Handler<cli::LspInstall> lsp_install;
  Handler<cli::LspUninstall> lsp_uninstall;
  Handler<cli::LspStatus> lsp_status;
  Handler<cli::LspDoctor> lsp_doctor;
  Handler<cli::McpServe> mcp_serve;
};

// The program's own table.
DispatchTable default_dispatch_table();

// Reads the process arguments and dispatches them.
void run(int argc, const char* const* argv, const DispatchTable& table, CommandContext& context);

// Everything after the parse.
void dispatch(const cli::Cli& cli, const DispatchTable& table, CommandContext& context);

// Calls `visit(name, row)` for every row of the table, in declaration order, with the row's
// member name. For tests that fill or check every row alike.
template <typename Visit>
void for_each_row(DispatchTable& table, Visit&& visit) {
  // A row added to the struct must be added here too.
  static_assert(sizeof(DispatchTable) == 60 * sizeof(std::function<void()>));
  visit("background_update_check", table.background_update_check);
  visit("disable_colors", table.disable_colors);
  visit("enable_plain_output", table.enable_plain_output);
  visit("init_debug_log", table.init_debug_log);
  visit("status_overview", table.status_overview);
  visit("completions", table.completions);
  visit("code", table.code);
  visit("auth_login", table.auth_login);
  visit("auth_logout", table.auth_logout);
  visit("auth_status", table.auth_status);
  visit("init", table.init);
  visit("update_check", table.update_check);
  visit("update", table.update);
  visit("org_info", table.org_info);
  visit("org_update", table.org_update);
  visit("org_delete", table.org_delete);
  visit("project_create", table.project_create);
  visit("project_list", table.project_list);
  visit("project_info", table.project_info);
  visit("project_update", table.project_update);
  visit("project_delete", table.project_delete);
  visit("members_list", table.members_list);
  visit("members_invite", table.members_invite);
  visit("members_update", table.members_update);
  visit("members_remove", table.members_remove);
  visit("members_invitations", table.members_invitations);
  visit("resources_list", table.resources_list);
  visit("resources_show", table.resources_show);
  visit("resources_inspect", table.resources_inspect);
  visit("resources_import", table.resources_import);
  visit("playbooks_list", table.playbooks_list);
  visit("playbooks_show", table.playbooks_show);
  visit("sessions_list", table.sessions_list);
  visit("sessions_show", table.sessions_show);
  visit("sessions_share", table.sessions_share);
  visit("sessions_report", table.sessions_report);
  visit("sessions_import", table.sessions_import);
  visit("blueprint_create", table.blueprint_create);
  visit("blueprint_list", table.blueprint_list);
  visit("blueprint_show", table.blueprint_show);
  visit("blueprint_review", table.blueprint_review);
  visit("blueprint_tasks", table.blueprint_tasks);
  visit("blueprint_start", table.blueprint_start);
  visit("blueprint_complete", table.blueprint_complete);
  visit("blueprint_export", table.blueprint_export);
  visit("experiments_create", table.experiments_create);
  visit("experiments_list", table.experiments_list);
  visit("experiments_show", table.experiments_show);
  visit("experiments_metrics", table.experiments_metrics);
  visit("experiments_deploy", table.experiments_deploy);
  visit("whoami", table.whoami);
  visit("feedback", table.feedback);
  visit("hook_handler", table.hook_handler);
  visit("test_harness", table.test_harness);
  visit("lsp_start", table.lsp_start);
  visit("lsp_install", table.lsp_install);
  visit("lsp_uninstall", table.lsp_uninstall);
  visit("lsp_status", table.lsp_status);
  visit("lsp_doctor", table.lsp_doctor);
  visit("mcp_serve", table.mcp_serve);
}

}  // namespace vantrel::main
