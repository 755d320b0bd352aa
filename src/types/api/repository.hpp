#pragma once
// Git repositories registered with the service: the answer to registering one under a project
// (POST "/{org}/projects/{project}/repos") and to looking one up by its remote URL
// (GET "/{org}/repos/lookup?remote_url=…").

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "json/json.hpp"

namespace vantrel::types::api {

struct RepositoryInfo {
  std::string id;  // the repository's identifier; the link cache keeps it
  std::string name;
  std::string remote_url;
  std::string project_id;
  std::string org_id;
  std::optional<std::string> session_visibility;  // held as sent
  std::optional<json::DateTime> created_at;
};

constexpr auto describe(json::Tag<RepositoryInfo>) {
  using R = RepositoryInfo;
  return json::record("RepositoryInfo", json::required("id", &R::id), json::required("name", &R::name),
                      json::required("remote_url", &R::remote_url), json::required("project_id", &R::project_id),
                      json::required("organization_id", &R::org_id),
                      json::optional("session_visibility", &R::session_visibility),
                      json::optional("created_at", &R::created_at));
}

struct RepositoryCreateResponse {
  RepositoryInfo data;
};

constexpr auto describe(json::Tag<RepositoryCreateResponse>) {
  return json::record("RepositoryCreateResponse", json::required("data", &RepositoryCreateResponse::data));
}

// `data` is none when the remote is linked to no project. The array form must hold `data`,
// null or not.
struct RepositoryLookupResponse {
  std::optional<RepositoryInfo> data;
  std::optional<nlohmann::json> meta;
};

constexpr auto describe(json::Tag<RepositoryLookupResponse>) {
  using R = RepositoryLookupResponse;
  return json::record("RepositoryLookupResponse", json::optional("data", &R::data).element_required(),
                      json::optional("meta", &R::meta));
}

}  // namespace vantrel::types::api
