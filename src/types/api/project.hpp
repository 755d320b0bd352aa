#pragma once
// The service's projects: one project of an organisation (`Project`), the answer that carries
// one (`ProjectResponse`, for GET "/{org}/projects/{id}" and POST "/{org}/projects"), and the
// project resolution that turns a repository into its organisation and project. The project
// list is ApiResponse<std::vector<Project>>.

#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "types/api/organization.hpp"

namespace vantrel::types::api {

struct Project {
  std::string id;  // used in the project's request paths
  std::string name;
  std::string slug;
  std::string org_id;
  std::optional<std::string> description;
  std::optional<std::string> project_type;  // "workspace" for workspace projects
  std::optional<json::DateTime> created_at;
  std::optional<json::DateTime> updated_at;
};

constexpr auto describe(json::Tag<Project>) {
  using R = Project;
  return json::record("Project", json::required("id", &R::id), json::required("name", &R::name),
                      json::required("slug", &R::slug), json::required("organization_id", &R::org_id),
                      json::optional("description", &R::description), json::optional("project_type", &R::project_type),
                      json::optional("created_at", &R::created_at), json::optional("updated_at", &R::updated_at));
}

struct ProjectResponse {
  Project data;
};

constexpr auto describe(json::Tag<ProjectResponse>) {
  return json::record("ProjectResponse", json::required("data", &ProjectResponse::data));
}

// A project as named inside a resolution.
struct ProjectSummary {
  std::string id;
  std::string name;
  std::string slug;
};

constexpr auto describe(json::Tag<ProjectSummary>) {
  using R = ProjectSummary;
  return json::record("ProjectSummary", json::required("id", &R::id), json::required("name", &R::name),
                      json::required("slug", &R::slug));
}

// One candidate of an ambiguous resolution, with the organisation that owns it.
struct ProjectWithOrg {
  std::string id;
  std::string name;
  std::string slug;
  OrganizationSummary organization;
};

constexpr auto describe(json::Tag<ProjectWithOrg>) {
  using R = ProjectWithOrg;
  return json::record("ProjectWithOrg", json::required("id", &R::id), json::required("name", &R::name),
                      json::required("slug", &R::slug), json::required("organization", &R::organization));
}

// The service's verdict on which project a repository belongs to.
//  - matched: `organization` and `project` name it;
//  - not matched and ambiguous: `projects` lists the candidates of several organisations;
//  - not matched otherwise: `suggestions` offers organisations to register the project in, and
//    `message` may say why.
struct ProjectResolution {
  bool matched = false;
  std::optional<OrganizationSummary> organization;
  std::optional<ProjectSummary> project;
  std::optional<bool> ambiguous;  // only true counts; see is_ambiguous
  std::optional<std::vector<ProjectWithOrg>> projects;
  std::optional<std::vector<OrganizationSummary>> suggestions;
  std::optional<std::string> message;
  // How the service matched; "legacy_slug_match" when by organisation and project slug.
  std::optional<std::string> resolution_method;

  bool is_ambiguous() const { return ambiguous.value_or(false); }
};

constexpr auto describe(json::Tag<ProjectResolution>) {
  using R = ProjectResolution;
  return json::record("ProjectResolution", json::required("matched", &R::matched),
                      json::optional("organization", &R::organization), json::optional("project", &R::project),
                      json::optional("ambiguous", &R::ambiguous), json::optional("projects", &R::projects),
                      json::optional("suggestions", &R::suggestions), json::optional("message", &R::message),
                      json::optional("resolution_method", &R::resolution_method));
}

struct ProjectResolutionResponse {
  ProjectResolution data;
};

constexpr auto describe(json::Tag<ProjectResolutionResponse>) {
  return json::record("ProjectResolutionResponse", json::required("data", &ProjectResolutionResponse::data));
}

}  // namespace vantrel::types::api
