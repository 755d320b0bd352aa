#pragma once

// What `resources list`, `show` and `inspect` share: the signed-in client with the organisation
// and project they work in, the lookup of one resource and the preview of its content.
//
//   ResourceScope scope = open_scope(context, args.org, args.project);
//   auto found = services::list_effective_resources(*scope.service.client, effective_filter(scope, {}));
//   const EffectiveResource& resource = find_resource_or_throw(found, args.name);

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_context.hpp"
#include "services/client/resource_endpoints.hpp"
#include "types/resources/effective_resource.hpp"

namespace vantrel::commands::resources {

struct ResourceScope {
  ServiceConnection service;
  std::string org;
  std::string project;
};

// The common start: the stored or VANTREL_TOKEN token on a new client (no refresh, no sign-in;
// none is NotAuthenticated), then the organisation and project: both options when both are
// given, else the repository's detection with the options winning over what it found (a failed
// detection's error; nothing found is ProjectNotDetected).
ResourceScope open_scope(CommandContext& context, const std::optional<std::string>& org,
                         const std::optional<std::string>& project);

// The effective-resource request of the scope: the project as `project_slug`, never an
// organisation or project id, and the types when given.
services::ResourceFilter effective_filter(const ResourceScope& scope,
                                          std::optional<std::vector<types::resources::ResourceType>> types);

// The first resource, in the answer's order, whose name or else whose slug is `name` (exact,
// case-sensitive); none when no resource has it.
const types::resources::EffectiveResource* find_resource(std::span<const types::resources::EffectiveResource> resources,
                                                         std::string_view name);

// The content preview of `inspect`: `effective_content` with its stored escapes decoded, cut into
// lines (a carriage return before a line end goes with it; a final line end makes no empty line),
// the first `kPreviewLines` of them and how many were left out.
inline constexpr std::size_t kPreviewLines = 50;
struct ContentPreview {
  std::vector<std::string> lines;
  std::size_t more = 0;
};
ContentPreview content_preview(std::string_view effective_content);

// The first 7 characters of a version hash (all of it when shorter).
std::string short_hash(std::string_view hash);

}  // namespace vantrel::commands::resources
