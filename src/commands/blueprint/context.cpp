/*
 * Turns the working directory into what a blueprint command needs: a client with a token, the
 * service's ids for the repository, a default blueprint and the directory for written files. The
 * steps of resolve_context run from sign-in through git detection to the service's lookup, and
 * each one throws its own error, so later steps can rely on the earlier ones. The remaining
 * functions can be called separately.
 */
#include "commands/blueprint/context.hpp"

#include <fmt/format.h>

#include "errors/app_error.hpp"
#include "services/client/api_client.hpp"
#include "services/client/blueprint_endpoints.hpp"
#include "services/client/project_endpoints.hpp"
#include "services/project/git_detector.hpp"
#include "services/sign_in/auth_manager.hpp"
#include "services/sign_in/onboarding.hpp"
#include "text/utf8.hpp"
#include "types/api/blueprint.hpp"

namespace vantrel::commands::blueprint {
namespace {

// Accepts ASCII only, which is what makes the narrowing cast to char in escape_path_segment
// lossless.
bool is_kept(char32_t c) {
  return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') || c == U'-' || c == U'_';
}

}  // namespace

BlueprintContext resolve_context(CommandContext& context) {
  ServiceConnection service = context.connect();
  // A false result means there was no token to apply. The interactive sign-in needs someone to
  // answer it, so input that is not a terminal ends here instead of waiting.
  if (!service.auth->apply_token()) {
    if (!context.terminal.stdin_is_terminal()) throw AppError::not_authenticated();
    service.client->set_token(services::onboarding::ensure_authenticated(*service.auth, context.terminal));
  }
  const std::optional<services::DetectedProject> detected = services::git_detector::detect_project();
  if (!detected) throw AppError::project_not_detected();
  const std::string repository = fmt::format("{}/{}", detected->org, detected->project);
  types::api::ProjectResolution resolution = services::resolve_project(*service.client, repository).data;
  // The match is checked first because its error tells the user how to register the repository;
  // the two checks after it guard the optionals that are dereferenced in the return.
  if (!resolution.matched) {
    throw AppError::project_not_found(fmt::format(
        "Repository '{}' is not registered. Run `vantrel code` in this repo to register it (you'll be prompted), "
        "then retry.",
        repository));
  }
  if (!resolution.organization)
    throw AppError::project_not_found("Could not determine organization for this repository.");
  if (!resolution.project) throw AppError::project_not_found("Could not determine project for this repository.");
  return {.org_id = std::move(resolution.organization->id),
          .project_id = std::move(resolution.project->id),
          .project_name = std::move(resolution.project->name),
          .client = service.client,
          .auth = service.auth};
}

ChosenBlueprint select_blueprint(services::ApiClient& client, std::string_view org_id, std::string_view project_id) {
  const types::api::BlueprintListResponse listed = services::list_blueprints(client, org_id, project_id);
  const types::api::BlueprintSummary* chosen = types::api::default_blueprint(listed.data);
  if (!chosen) {
    throw AppError::other("No active blueprint found. Create one with `vantrel blueprint create` or in the dashboard.");
  }
  client.log("BLUEPRINT",
             fmt::format("selected blueprint: id={} name={} status={}", chosen->id, chosen->name, chosen->status));
  // Copies the two strings, because the chosen entry belongs to the listing, which is gone once
  // this function returns.
  return {chosen->id, chosen->name};
}

std::filesystem::path repo_toplevel() {
  std::error_code error;
  std::filesystem::path cwd = std::filesystem::current_path(error);
  // The overload with an error code does not throw when the directory cannot be read, for instance
  // because it was deleted; the relative "." then stands in.
  if (error) return ".";
  try {
    if (std::optional<std::filesystem::path> top = services::git_detector::repo_toplevel(cwd)) return *top;
  } catch (const AppError&) {
    // No usable git: the working directory stands in.
  }
  return cwd;
}

std::string escape_path_segment(std::string_view text) {
  std::string escaped;
  for (std::size_t at = 0; at < text.size();) {
    const text::DecodedCharacter c = text::decode_utf8_at(text, at);
    if (is_kept(c.code_point)) {
      escaped += static_cast<char>(c.code_point);
    } else {
      // Two digits are the minimum width, padded with zero: a tab becomes "%09", and "a b" becomes
      // "a%20b".
      escaped += fmt::format("%{:02X}", static_cast<std::uint32_t>(c.code_point));
    }
    // Steps over the whole decoded character, so one of several bytes yields a single escape.
    at += c.length;
  }
  return escaped;
}

}  // namespace vantrel::commands::blueprint
