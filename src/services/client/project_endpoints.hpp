#pragma once
// The organisation, project and repository requests of the service client: the user's
// organisations, an organisation's projects (list, read, create), the resolution of a
// repository name to its organisation and project, and the registration of a repository under a
// project. Each throws the pipeline's AppError unchanged: a 404 is `Api`, never
// ProjectNotFound, and an unmatched resolution is an answer, not an error.
//
// Request bodies are generic JSON objects, so their keys go out in byte order; an optional
// value that is absent leaves its key out. Remote URLs are sent and logged without credentials.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/client/api_client.hpp"
#include "types/api/organization.hpp"
#include "types/api/project.hpp"
#include "types/api/repository.hpp"

namespace vantrel::services {

// GET "/organizations": the signed-in user's organisations (the envelope's `data`).
std::vector<types::api::Organization> list_organizations(ApiClient& client);

// GET "/{org}/projects/{project_id}".
types::api::ProjectResponse get_project(ApiClient& client, std::string_view org, std::string_view project_id);

// GET "/{org}/projects": the organisation's projects (the envelope's `data`).
std::vector<types::api::Project> list_projects(ApiClient& client, std::string_view org);

// POST "/{org}/projects" with
// {"project":{"git_remote":…,"name":…,"project_type":…,"slug":…}}; returns the created project.
types::api::ProjectResponse create_project(ApiClient& client, std::string_view org, std::string_view name,
                                           std::string_view slug, std::optional<std::string> git_remote = {},
                                           std::optional<std::string> project_type = {});

// POST "/projects/resolve" with {"repository_name":…}.
types::api::ProjectResolutionResponse resolve_project(ApiClient& client, std::string_view repository_name);

// POST "/{org}/projects/{project_id}/repos" with {"repository":{"name":…,"remote_url":…}}.
// Logs "creating repository: …" before sending and "repository created: …" after success
// (component "API").
types::api::RepositoryCreateResponse create_repository(ApiClient& client, std::string_view org,
                                                       std::string_view project_id, std::string_view name,
                                                       std::string_view remote_url);

}  // namespace vantrel::services
