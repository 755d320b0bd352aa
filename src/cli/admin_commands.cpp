// `org`, `project`, `members` and `experiments`.

#include "cli/arguments.hpp"
#include "cli/command_builders.hpp"
#include "cli/conventions.hpp"

namespace vantrel::cli {
namespace {

// Every leaf command in these four families takes the organization option, so its spelling and
// help are kept in one place.
constexpr const char* kOrg = "-o,--org";
constexpr const char* kOrgHelp = "Organization slug";
// Used where a project is chosen by option. "project create" takes the name of the new project as
// a positional instead.
constexpr const char* kProject = "-p,--project";
constexpr const char* kProjectHelp = "Project slug";
// Shared by the three commands that remove something: "org delete", "project delete" and "members
// remove".
constexpr const char* kForceHelp = "Skip confirmation";

}  // namespace

// Builds the family first and then hangs the leaves on it. Each leaf gets its own record, and the
// options added to it are bound to that record's fields, so a field and its option have to be
// changed together.
void add_org_command(CLI::App& root, TreeState& tree) {
  CLI::App& org = make_family(*root.add_subcommand("org", "Organization settings"));
  // One deliver serves all leaves of the family. Its type argument must be the family record whose
  // variant lists every leaf record used below; a new leaf therefore also needs a place in
  // OrgCommands.
  const auto deliver = as_family_command<Org>(tree);

  auto [info, info_record] = add_leaf<OrgInfo>(org, "info", "Show organization info", deliver);
  add_text(info, kOrg, kOrgHelp, info_record.org);

  // Both values are optional in the record, so the command can tell an option that was left out
  // from one given as empty text.
  auto [update, update_record] = add_leaf<OrgUpdate>(org, "update", "Update organization settings", deliver);
  add_text(update, kOrg, kOrgHelp, update_record.org);
  add_text(update, "--name", "New name", update_record.name);

  // The variable is called remove because delete is a C++ keyword; the word typed by the user is
  // still "delete".
  auto [remove, remove_record] = add_leaf<OrgDelete>(org, "delete", "Delete organization", deliver);
  // Required here, though optional in the other two leaves, so a deletion must always name its
  // organization. The record's field is a plain string for the same reason.
  add_text(remove, kOrg, kOrgHelp, remove_record.org)->required();
  add_switch(remove, "--force", kForceHelp, remove_record.force);
}

// Follows the same pattern as the org family, with two options that can narrow a command: the
// project and the organization it belongs to.
void add_project_command(CLI::App& root, TreeState& tree) {
  CLI::App& project = make_family(*root.add_subcommand("project", "Project management"));
  const auto deliver = as_family_command<Project>(tree);

  auto [create, create_record] = add_leaf<ProjectCreate>(project, "create", "Create a new project", deliver);
  add_positional(create, "<NAME>", "Project name", create_record.name);
  add_text(create, kOrg, kOrgHelp, create_record.org);

  auto [list, list_record] = add_leaf<ProjectList>(project, "list", "List projects", deliver);
  add_text(list, kOrg, kOrgHelp, list_record.org);

  auto [info, info_record] = add_leaf<ProjectInfo>(project, "info", "Show project info", deliver);
  add_text(info, kProject, kProjectHelp, info_record.project);
  add_text(info, kOrg, kOrgHelp, info_record.org);

  auto [update, update_record] = add_leaf<ProjectUpdate>(project, "update", "Update project settings", deliver);
  add_text(update, kProject, kProjectHelp, update_record.project);
  add_text(update, kOrg, kOrgHelp, update_record.org);
  add_text(update, "--name", "New name", update_record.name);

  auto [remove, remove_record] = add_leaf<ProjectDelete>(project, "delete", "Delete project", deliver);
  // Only the project must be named. The organization stays optional, unlike in "org delete", where
  // it is the thing being deleted.
  add_text(remove, kProject, kProjectHelp, remove_record.project)->required();
  add_text(remove, kOrg, kOrgHelp, remove_record.org);
  add_switch(remove, "--force", kForceHelp, remove_record.force);
}

// Invitations are addressed by email, while the commands that act on an existing member take an
// email or an ID through one positional and pass the text on without telling them apart.
void add_members_command(CLI::App& root, TreeState& tree) {
  CLI::App& members = make_family(*root.add_subcommand("members", "Team members and roles"));
  const auto deliver = as_family_command<Members>(tree);

  auto [list, list_record] = add_leaf<MembersList>(members, "list", "List team members", deliver);
  add_text(list, kOrg, kOrgHelp, list_record.org);

  auto [invite, invite_record] = add_leaf<MembersInvite>(members, "invite", "Invite a new member", deliver);
  add_positional(invite, "<EMAIL>", "Email address", invite_record.email);
  // Not required, because the record already starts with the role "member": inviting without -r
  // keeps that value.
  add_text(invite, "-r,--role", "Role", invite_record.role);
  add_text(invite, kOrg, kOrgHelp, invite_record.org);

  auto [update, update_record] = add_leaf<MembersUpdate>(members, "update", "Update member role", deliver);
  add_positional(update, "<MEMBER>", "Member email or ID", update_record.member);
  // Changing the role is the whole point of this command and its record has no default role, so
  // leaving it out is a usage error.
  add_text(update, "-r,--role", "New role", update_record.role)->required();
  add_text(update, kOrg, kOrgHelp, update_record.org);

  auto [remove, remove_record] = add_leaf<MembersRemove>(members, "remove", "Remove a member", deliver);
  add_positional(remove, "<MEMBER>", "Member email or ID", remove_record.member);
  add_text(remove, kOrg, kOrgHelp, remove_record.org);
  add_switch(remove, "--force", kForceHelp, remove_record.force);

  auto [invitations, invitations_record] =
      add_leaf<MembersInvitations>(members, "invitations", "List pending invitations", deliver);
  add_text(invitations, kOrg, kOrgHelp, invitations_record.org);
}

// Only "create" and "list" take a project. The other three find their experiment by its slug, with
// the organization as an optional addition.
void add_experiments_command(CLI::App& root, TreeState& tree) {
  CLI::App& experiments = make_family(*root.add_subcommand("experiments", "A/B test agent changes"));
  const auto deliver = as_family_command<Experiments>(tree);

  auto [create, create_record] =
      add_leaf<ExperimentsCreate>(experiments, "create", "Create a new experiment", deliver);
  // An experiment is started for an agent, so its name is the positional here; the later commands
  // use a slug instead.
  add_positional(create, "<AGENT>", "Agent name", create_record.agent);
  add_text(create, kOrg, kOrgHelp, create_record.org);
  add_text(create, kProject, kProjectHelp, create_record.project);

  auto [list, list_record] = add_leaf<ExperimentsList>(experiments, "list", "List experiments", deliver);
  add_text(list, kOrg, kOrgHelp, list_record.org);
  add_text(list, kProject, kProjectHelp, list_record.project);

  auto [show, show_record] = add_leaf<ExperimentsShow>(experiments, "show", "Show experiment details", deliver);
  add_positional(show, "<SLUG>", "Experiment slug (e.g., swift-amber-falcon)", show_record.slug);
  add_text(show, kOrg, kOrgHelp, show_record.org);

  auto [metrics, metrics_record] =
      add_leaf<ExperimentsMetrics>(experiments, "metrics", "Show experiment metrics", deliver);
  add_positional(metrics, "<SLUG>", "Experiment slug", metrics_record.slug);
  add_text(metrics, kOrg, kOrgHelp, metrics_record.org);

  auto [deploy, deploy_record] =
      add_leaf<ExperimentsDeploy>(experiments, "deploy", "Deploy experiment winner", deliver);
  add_positional(deploy, "<SLUG>", "Experiment slug", deploy_record.slug);
  // Without this option the record's variant stays empty, so the code that runs the command can
  // tell "no variant named" from a named one.
  add_text(deploy, "-v,--variant", "Variant to deploy (control or variant)", deploy_record.variant);
  add_text(deploy, kOrg, kOrgHelp, deploy_record.org);
}

}  // namespace vantrel::cli
