/*
 * Binds each row of the dispatch table to the function that the program really runs: the start-up
 * steps, the status overview, the completion script and the command handlers. Rows without a
 * handler of their own get a small callable that fails with the command's name. Nothing runs while
 * the table is built; the dispatcher later picks one command row by the type of the parsed record
 * and calls it. Giving a command its handler therefore means changing its row here, with a
 * function that fits the row's signature.
 */
#include <iostream>
#include <string>

#include "cli/completion/completion_script.hpp"
#include "commands/auth.hpp"
#include "commands/experiments.hpp"
#include "commands/lsp.hpp"
#include "commands/members.hpp"
#include "commands/not_built.hpp"
#include "commands/org.hpp"
#include "commands/project.hpp"
#include "commands/whoami.hpp"
#include "main/dispatcher.hpp"
#include "main/status/overview.hpp"
#include "output/debug_log.hpp"
#include "output/switches.hpp"
#include "services/update/update_service.hpp"

namespace vantrel::main {
namespace {

// A row whose handler arrives with the command's own piece of work: it fails with
// "{command} is not built yet".
auto not_built(std::string command) {
  // The generic parameter pack lets one helper fit rows of different shapes: `update_check` passes
  // only the context, `update` a bool and the context, `code` three arguments. All of them are
  // ignored. The closure owns its string, so it stays valid after this function returns. For
  // example, `vantrel update --check` reaches its row, and the failure names "vantrel update
  // --check".
  return [command = std::move(command)](auto&&...) { commands::fail_not_built(command); };
}

}  // namespace

DispatchTable default_dispatch_table() {
  // Designated initializers must follow the declaration order of DispatchTable, so a row moved
  // there has to move here too. A row left out would still compile as an empty std::function and
  // throw std::bad_function_call only when its command is run. The table is returned by value, so
  // a caller can replace rows in its own copy without touching another caller's.
  return DispatchTable{
      .background_update_check = services::update_service::spawn_background_check,
      .disable_colors = output::disable_colors,
      .enable_plain_output = output::enable_plain_output,
      .init_debug_log = output::debug_logger::init,

      .status_overview = status::run,
      .completions = [](cli::CompletionShell shell) { cli::write_completion_script(shell, std::cout); },

      .code = not_built("vantrel code"),

      .auth_login = commands::auth::run_login,
      .auth_logout = commands::auth::run_logout,
      .auth_status = commands::auth::run_status,
      .init = not_built("vantrel init"),
      .update_check = not_built("vantrel update --check"),
      .update = not_built("vantrel update"),

      .org_info = commands::org::run_info,
      .org_update = commands::org::run_update,
      .org_delete = commands::org::run_delete,
      .project_create = commands::project::run_create,
      .project_list = commands::project::run_list,
      .project_info = commands::project::run_info,
      .project_update = commands::project::run_update,
      .project_delete = commands::project::run_delete,
      .members_list = commands::members::run_list,
      .members_invite = commands::members::run_invite,
      .members_update = commands::members::run_update,
      .members_remove = commands::members::run_remove,
      .members_invitations = commands::members::run_invitations,

      .resources_list = not_built("vantrel resources list"),
      .resources_show = not_built("vantrel resources show"),
      .resources_inspect = not_built("vantrel resources inspect"),
      .resources_import = not_built("vantrel resources import"),
      .playbooks_list = not_built("vantrel playbooks list"),
      .playbooks_show = not_built("vantrel playbooks show"),

      .sessions_list = not_built("vantrel sessions list"),
      .sessions_show = not_built("vantrel sessions show"),
      .sessions_share = not_built("vantrel sessions share"),
      .sessions_report = not_built("vantrel sessions report"),
      .sessions_import = not_built("vantrel sessions import"),

      .blueprint_create = not_built("vantrel blueprint create"),
      .blueprint_list = not_built("vantrel blueprint list"),
      .blueprint_show = not_built("vantrel blueprint show"),
      .blueprint_review = not_built("vantrel blueprint review"),
      .blueprint_tasks = not_built("vantrel blueprint tasks"),
      .blueprint_start = not_built("vantrel blueprint start"),
      .blueprint_complete = not_built("vantrel blueprint complete"),
      .blueprint_export = not_built("vantrel blueprint export"),

      .experiments_create = commands::experiments::run_create,
      .experiments_list = commands::experiments::run_list,
      .experiments_show = commands::experiments::run_show,
      .experiments_metrics = commands::experiments::run_metrics,
      .experiments_deploy = commands::experiments::run_deploy,

      .whoami = commands::whoami::run_whoami,
      .feedback = not_built("vantrel feedback"),

      .hook_handler = not_built("vantrel internal hook-handler"),
      .test_harness = not_built("vantrel internal test-harness"),
      .lsp_start = commands::lsp::start,
      .lsp_install = not_built("vantrel lsp install"),
      .lsp_uninstall = not_built("vantrel lsp uninstall"),
      .lsp_status = not_built("vantrel lsp status"),
      .lsp_doctor = not_built("vantrel lsp doctor"),
      .mcp_serve = not_built("vantrel mcp serve"),
  };
}

}  // namespace vantrel::main
