/*
 * Builds the `project` command family and ties each subcommand's options to the fields of its
 * argument record. Each block follows the same steps: add_command creates the subcommand together
 * with its record and handler, then the options are attached to that record.
 */
#include "cli/arguments.hpp"
#include "cli/conventions.hpp"
#include "commands/command_builder.hpp"
#include "commands/project/project.hpp"

namespace vantrel::commands::project {

void add_project_command(CLI::App& root, cli::TreeState& tree, ProjectHandlers handlers) {
  // Shared so that the organization option reads the same in all five subcommands, and the project
  // option in the three that take one.
  constexpr const char* kOrg = "-o,--org";
  constexpr const char* kOrgHelp = "Organization slug";
  constexpr const char* kProject = "-p,--project";
  constexpr const char* kProjectHelp = "Project slug";
  CLI::App& project = cli::make_family(*root.add_subcommand("project", "Project management"));

  auto [create, create_record] =
      add_command<ProjectCreate>(project, "create", "Create a new project", tree, handlers.create);
  cli::add_positional(create, "<NAME>", "Project name", create_record.name);
  cli::add_text(create, kOrg, kOrgHelp, create_record.org);

  auto [list, list_record] = add_command<ProjectList>(project, "list", "List projects", tree, handlers.list);
  cli::add_text(list, kOrg, kOrgHelp, list_record.org);

  auto [info, info_record] = add_command<ProjectInfo>(project, "info", "Show project info", tree, handlers.info);
  cli::add_text(info, kProject, kProjectHelp, info_record.project);
  cli::add_text(info, kOrg, kOrgHelp, info_record.org);

  auto [update, update_record] =
      add_command<ProjectUpdate>(project, "update", "Update project settings", tree, handlers.update);
  cli::add_text(update, kProject, kProjectHelp, update_record.project);
  cli::add_text(update, kOrg, kOrgHelp, update_record.org);
  cli::add_text(update, "--name", "New name", update_record.name);

  // Called remove because `delete` is a reserved word in C++; the user still types "delete".
  auto [remove, remove_record] = add_command<ProjectDelete>(project, "delete", "Delete project", tree, handlers.remove);
  // Required here only: info and update leave the slug optional, while a deletion must name its
  // project.
  cli::add_text(remove, kProject, kProjectHelp, remove_record.project)->required();
  cli::add_text(remove, kOrg, kOrgHelp, remove_record.org);
  cli::add_switch(remove, "--force", "Skip confirmation", remove_record.force);
}

}  // namespace vantrel::commands::project
