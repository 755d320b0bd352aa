/*
 * Provides the steps the resource commands share, from opening a signed-in scope to cutting
 * content for display. open_scope comes first, since its result supplies both the client and the
 * project slug that effective_filter puts into the request. find_resource and content_preview then
 * work on the answer without further calls to the service.
 */
#include "commands/resources/common.hpp"

#include "errors/app_error.hpp"
#include "services/project/git_detector.hpp"
#include "services/sign_in/auth_manager.hpp"
#include "text/unescape.hpp"
#include "text/utf8.hpp"

namespace vantrel::commands::resources {

ResourceScope open_scope(CommandContext& context, const std::optional<std::string>& org,
                         const std::optional<std::string>& project) {
  ResourceScope scope{.service = context.connect(), .org = {}, .project = {}};
  // The token is checked before any detection, so a signed-out user gets the sign-in error even
  // outside a repository.
  if (!scope.service.auth->apply_token()) throw AppError::not_authenticated();
  if (org && project) {
    scope.org = *org;
    scope.project = *project;
    return scope;
  }
  const std::optional<services::DetectedProject> detected = services::git_detector::detect_project();
  if (!detected) throw AppError::project_not_detected();
  scope.org = org.value_or(detected->org);
  scope.project = project.value_or(detected->project);
  return scope;
}

services::ResourceFilter effective_filter(const ResourceScope& scope,
                                          std::optional<std::vector<types::resources::ResourceType>> types) {
  return {.org_id = std::nullopt,
          .project_id = std::nullopt,
          .project_slug = scope.project,
          .resource_types = std::move(types)};
}

const types::resources::EffectiveResource* find_resource(std::span<const types::resources::EffectiveResource> resources,
                                                         std::string_view name) {
  for (const types::resources::EffectiveResource& resource : resources) {
    // The result points into the caller's storage, so that storage must outlive it.
    if (resource.name == name || resource.slug == name) return &resource;
  }
  return nullptr;
}

ContentPreview content_preview(std::string_view effective_content) {
  const std::string content = text::unescape_string(effective_content);
  ContentPreview preview;
  std::size_t total = 0;
  std::string_view rest = content;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    // Lines past the limit are still counted, though not stored: 53 lines give 50 stored, a total
    // of 53 and `more` of 3. Storing copies the text, which is needed because `line` views the
    // local `content`.
    if (total++ < kPreviewLines) preview.lines.emplace_back(line);
  }
  preview.more = total - preview.lines.size();
  return preview;
}

std::string short_hash(std::string_view hash) {
  return std::string(text::first_characters(hash, 7));
}

}  // namespace vantrel::commands::resources
