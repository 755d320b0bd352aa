#include "services/client/project_endpoints.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <utility>

#include "json/json.hpp"
#include "services/client/api_url.hpp"
#include "text/url_credentials.hpp"
#include "types/api/api_response.hpp"

namespace vantrel::services {

namespace api = types::api;

namespace {

std::string body_text(const nlohmann::json& body) {
  return json::write_compact(body);
}

}  // namespace

std::vector<api::Organization> list_organizations(ApiClient& client) {
  return client.get<api::ApiResponse<std::vector<api::Organization>>>(api_path({"organizations"})).data;
}

api::ProjectResponse get_project(ApiClient& client, std::string_view org, std::string_view project_id) {
  return client.get<api::ProjectResponse>(api_path({org, "projects", project_id}));
}

std::vector<api::Project> list_projects(ApiClient& client, std::string_view org) {
  return client.get<api::ApiResponse<std::vector<api::Project>>>(api_path({org, "projects"})).data;
}

api::ProjectResponse create_project(ApiClient& client, std::string_view org, std::string_view name,
                                    std::string_view slug, std::optional<std::string> git_remote,
                                    std::optional<std::string> project_type) {
  nlohmann::json project = {{"name", name}, {"slug", slug}};
  if (git_remote) project["git_remote"] = text::strip_url_credentials(*git_remote);
  if (project_type) project["project_type"] = std::move(*project_type);
  return client.post<api::ProjectResponse>(api_path({org, "projects"}), body_text({{"project", project}}));
}

api::ProjectResolutionResponse resolve_project(ApiClient& client, std::string_view repository_name) {
  nlohmann::json body = {{"repository_name", repository_name}};
  return client.post<api::ProjectResolutionResponse>(api_path({"projects", "resolve"}), body_text(body));
}

api::RepositoryCreateResponse create_repository(ApiClient& client, std::string_view org, std::string_view project_id,
                                                std::string_view name, std::string_view remote_url) {
  const std::string path = api_path({org, "projects", project_id, "repos"});
  const std::string shareable_url = text::strip_url_credentials(remote_url);
  client.log("API", fmt::format("creating repository: org={} project={} name={} remote_url={}", org, project_id, name,
                                shareable_url));
  nlohmann::json body = {{"repository", {{"name", name}, {"remote_url", shareable_url}}}};
  auto created = client.post<api::RepositoryCreateResponse>(path, body_text(body));
  client.log("API", fmt::format("repository created: id={} name={}", created.data.id, created.data.name));
  return created;
}

}  // namespace vantrel::services
