#pragma once

// Where every blueprint command starts: a signed-in client and the service's ids of the
// organisation and project that the working directory's repository belongs to. The blueprint
// commands have no organisation or project options; both always come from the repository.
//
//   BlueprintContext blueprints = resolve_context(context);
//   auto list = services::list_blueprints(*blueprints.client, blueprints.org_id, blueprints.project_id);
//   ChosenBlueprint chosen = select_blueprint(*blueprints.client, blueprints.org_id, blueprints.project_id);
//   std::filesystem::path root = repo_toplevel();   // where .claude/ files are written

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "commands/command_context.hpp"

namespace vantrel::services {
class ApiClient;
class AuthManager;
}  // namespace vantrel::services

namespace vantrel::commands::blueprint {

struct BlueprintContext {
  std::string org_id;  // first path segment of every blueprint request
  std::string project_id;
  std::string project_name;                     // for headings: "Blueprints for {}"
  std::shared_ptr<services::ApiClient> client;  // its token set
  // Kept alive with the client, which asks it for a new token after a 401.
  std::shared_ptr<services::AuthManager> auth;
};

// Signs in (the stored or VANTREL_TOKEN token; without one the interactive sign-in when standard
// input is a terminal, else NotAuthenticated before any git or network work), detects the
// repository's organisation and project (ProjectNotDetected when nothing is found) and asks the
// service to resolve "{org}/{project}". A repository the service does not match, or a match
// without organisation or project, is ProjectNotFound with a detail saying which.
BlueprintContext resolve_context(CommandContext& context);

// The blueprint a command takes when the user names none: of the project's blueprints, the first
// "active", else the first "draft", else the first. Other "No active blueprint found. …" when the
// project has none. Writes "selected blueprint: id={} name={} status={}" under BLUEPRINT.
struct ChosenBlueprint {
  std::string id;
  std::string name;
};
ChosenBlueprint select_blueprint(services::ApiClient& client, std::string_view org_id, std::string_view project_id);

// The top level of the working directory's git work tree, exactly as git names it; the working
// directory outside a work tree (or without git), "." when even that is unknown. Never fails.
std::filesystem::path repo_toplevel();

// Every character but ASCII letters, digits, "-" and "_" as "%" and its code point in upper-case
// hexadecimal, at least two digits ("é" gives "%E9", not its UTF-8 bytes; a byte that is not
// UTF-8 stands for U+FFFD). Request paths and queries use services::api_path instead.
std::string escape_path_segment(std::string_view text);

}  // namespace vantrel::commands::blueprint
