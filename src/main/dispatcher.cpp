/*
 * Turns a parsed command line into calls on the table it is given. The start-up steps run first,
 * driven by the global flags; then either the status overview runs or a visitor walks the command
 * variant down to a concrete record and calls the row for that record's type. The table, the
 * parsed line and the context are passed by reference all the way, so they must outlive the
 * handler's call. Exceptions are not caught here, so a step that throws also keeps the later steps
 * and the handler from running.
 */
#include "main/dispatcher.hpp"

#include <concepts>
#include <variant>

namespace vantrel::main {
namespace {

// Picks the row of a parsed command: one overload per command record, families unwrapped.
struct Router {
  // References only: a Router is made for a single visit and must not outlive the dispatch call
  // that fills it.
  const DispatchTable& table;
  const cli::Cli& cli;
  CommandContext& context;

  // A family (`Sessions{SessionsList{…}}`): route the subcommand's record.
  template <typename Family>
    requires requires(const Family& family) { std::visit([](const auto&) {}, family.command); }
  void operator()(const Family& family) const {
    // The same visitor goes one level deeper: `vantrel sessions list` arrives as Sessions, matches
    // this template because its `command` is a variant, and the second visit lands on the
    // SessionsList overload. std::visit needs a match for every alternative, so a new record
    // without an overload stops the build instead of failing at run time.
    std::visit(*this, family.command);
  }

  void operator()(const cli::Code& code) const { table.code(code, cli.debug, context); }
  // The converted record is a temporary that lives until the handler returns, so the handler must
  // copy whatever it keeps for longer.
  void operator()(const cli::Sidecar& sidecar) const { table.code(cli::code_for_sidecar(sidecar), cli.debug, context); }

  void operator()(const cli::AuthLogin& args) const { table.auth_login(args, context); }
  void operator()(const cli::AuthLogout& args) const { table.auth_logout(args, context); }
  void operator()(const cli::AuthStatus& args) const { table.auth_status(args, context); }
  void operator()(const cli::Init& args) const { table.init(args, context); }
  void operator()(const cli::Update& args) const {
    // --check is tested first, so `update --check --yes` only checks, and the value of --yes goes
    // nowhere.
    if (args.check) {
      table.update_check(context);
    } else {
      table.update(args.yes, context);
    }
  }

  // From here on most overloads differ only in the record type, which alone selects the row; the
  // record is handed over whole, with its options uninterpreted.
  void operator()(const cli::OrgInfo& args) const { table.org_info(args, context); }
  void operator()(const cli::OrgUpdate& args) const { table.org_update(args, context); }
  void operator()(const cli::OrgDelete& args) const { table.org_delete(args, context); }
  void operator()(const cli::ProjectCreate& args) const { table.project_create(args, context); }
  void operator()(const cli::ProjectList& args) const { table.project_list(args, context); }
  void operator()(const cli::ProjectInfo& args) const { table.project_info(args, context); }
  void operator()(const cli::ProjectUpdate& args) const { table.project_update(args, context); }
  void operator()(const cli::ProjectDelete& args) const { table.project_delete(args, context); }
  void operator()(const cli::MembersList& args) const { table.members_list(args, context); }
  void operator()(const cli::MembersInvite& args) const { table.members_invite(args, context); }
  void operator()(const cli::MembersUpdate& args) const { table.members_update(args, context); }
  void operator()(const cli::MembersRemove& args) const { table.members_remove(args, context); }
  void operator()(const cli::MembersInvitations& args) const { table.members_invitations(args, context); }

  void operator()(const cli::ResourcesList& args) const { table.resources_list(args, context); }
  void operator()(const cli::ResourcesShow& args) const { table.resources_show(args, context); }
  void operator()(const cli::ResourcesInspect& args) const { table.resources_inspect(args, context); }
  void operator()(const cli::ResourcesImport& args) const { table.resources_import(args, context); }
  void operator()(const cli::PlaybooksList& args) const { table.playbooks_list(args, context); }
  void operator()(const cli::PlaybooksShow& args) const { table.playbooks_show(args, context); }

  void operator()(const cli::SessionsList& args) const { table.sessions_list(args, context); }
  void operator()(const cli::SessionsShow& args) const { table.sessions_show(args, context); }
  void operator()(const cli::SessionsShare& args) const { table.sessions_share(args, context); }
  void operator()(const cli::SessionsReport& args) const { table.sessions_report(args, context); }
  void operator()(const cli::SessionsImport& args) const { table.sessions_import(args, context); }

  void operator()(const cli::BlueprintCreate& args) const { table.blueprint_create(args, context); }
  void operator()(const cli::BlueprintList& args) const { table.blueprint_list(args, context); }
  void operator()(const cli::BlueprintShow& args) const { table.blueprint_show(args, context); }
  void operator()(const cli::BlueprintReview& args) const { table.blueprint_review(args, context); }
  void operator()(const cli::BlueprintTasks& args) const { table.blueprint_tasks(args, context); }
  void operator()(const cli::BlueprintStart& args) const { table.blueprint_start(args, context); }
  void operator()(const cli::BlueprintComplete& args) const { table.blueprint_complete(args, context); }
  void operator()(const cli::BlueprintExport& args) const { table.blueprint_export(args, context); }

  void operator()(const cli::ExperimentsCreate& args) const { table.experiments_create(args, context); }
  void operator()(const cli::ExperimentsList& args) const { table.experiments_list(args, context); }
  void operator()(const cli::ExperimentsShow& args) const { table.experiments_show(args, context); }
  void operator()(const cli::ExperimentsMetrics& args) const { table.experiments_metrics(args, context); }
  void operator()(const cli::ExperimentsDeploy& args) const { table.experiments_deploy(args, context); }

  void operator()(const cli::Whoami& args) const { table.whoami(args, context); }
  // The handler receives plain text instead of the record; the joined string is a temporary that
  // ends with this call.
  void operator()(const cli::Feedback& args) const { table.feedback(joined_words(args), context); }
  void operator()(const cli::Completions& args) const { table.completions(args.shell); }

  void operator()(const cli::InternalHookHandler& args) const { table.hook_handler(args, context); }
  void operator()(const cli::InternalTestHarness& args) const { table.test_harness(args, context); }
  void operator()(const cli::LspStart& args) const { table.lsp_start(args, context); }
  void operator()(const cli::LspInstall& args) const { table.lsp_install(args, context); }
  void operator()(const cli::LspUninstall& args) const { table.lsp_uninstall(args, context); }
  void operator()(const cli::LspStatus& args) const { table.lsp_status(args, context); }
  void operator()(const cli::LspDoctor& args) const { table.lsp_doctor(args, context); }
  void operator()(const cli::McpServe& args) const { table.mcp_serve(args, context); }

  static std::string joined_words(const cli::Feedback& feedback) {
    std::string text;
    for (const auto& word : feedback.message) {
      // Compares addresses, not text, to find the first word, so a repeated word still gets its
      // space: {"fix", "fix"} gives "fix fix". The loop variable must stay a reference, since a
      // copy would have another address and put a space before the first word too. Without words
      // the body never runs, so front() is not called on an empty list.
      if (&word != &feedback.message.front()) text += ' ';
      text += word;
    }
    return text;
  }
};

// `code` and `sidecar` check for a newer release in their own launch, with a prompt.
bool launches_a_session(const cli::Cli& cli) {
  // The optional is tested before it is dereferenced; a line without a subcommand gives false and
  // so still gets the background check.
  return cli.command && (std::holds_alternative<cli::Code>(*cli.command) ||
                         std::holds_alternative<cli::Sidecar>(*cli.command));
}

}  // namespace

void dispatch(const cli::Cli& cli, const DispatchTable& table, CommandContext& context) {
  if (!launches_a_session(cli)) table.background_update_check();
  // Both output switches are set before any handler can print; without its flag, a switch is not
  // touched.
  if (cli.no_color) table.disable_colors();
  if (cli.plain) table.enable_plain_output();
  // Called with false as well as true, so the log step always learns the flag's value.
  table.init_debug_log(cli.debug);

  // Returning here also guards the dereference below, which needs a command to be present.
  if (!cli.command) {
    table.status_overview(context);
    return;
  }
  std::visit(Router{table, cli, context}, *cli.command);
}

void run(int argc, const char* const* argv, const DispatchTable& table, CommandContext& context) {
  // Help, version and command-line errors end the process inside the parse.
  const cli::Cli cli = cli::Cli::parse(argc, argv);
  // The handler gets references into the local `cli`, which is destroyed when this returns; work
  // that goes on after the handler needs its own copies.
  dispatch(cli, table, context);
}

}  // namespace vantrel::main
