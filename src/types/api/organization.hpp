#pragma once
// The service's organisations: one as listed or shown (`Organization`), one as named inside a
// project resolution (`OrganizationSummary`), and the answer of GET "/organizations/{id}".
// The organisation list is ApiResponse<std::vector<Organization>>.

#include <cstdint>
#include <optional>
#include <string>

#include "json/json.hpp"

namespace vantrel::types::api {

struct Organization {
  std::string id;
  std::string name;
  std::string slug;
  std::optional<json::DateTime> created_at;
  std::optional<json::DateTime> updated_at;
  // The signed-in user's role as the service words it ("owner", "admin", "org_user", …).
  std::optional<std::string> permission_level;
  std::optional<std::uint32_t> member_count;
  std::optional<std::uint32_t> project_count;
};

constexpr auto describe(json::Tag<Organization>) {
  using R = Organization;
  return json::record(
      "Organization", json::required("id", &R::id), json::required("name", &R::name), json::required("slug", &R::slug),
      json::optional("created_at", &R::created_at), json::optional("updated_at", &R::updated_at),
      json::optional("permission_level", &R::permission_level), json::optional("member_count", &R::member_count),
      json::optional("project_count", &R::project_count));
}

struct OrganizationSummary {
  std::string id;
  std::string name;
  std::string slug;
};

constexpr auto describe(json::Tag<OrganizationSummary>) {
  using R = OrganizationSummary;
  return json::record("OrganizationSummary", json::required("id", &R::id), json::required("name", &R::name),
                      json::required("slug", &R::slug));
}

struct OrganizationResponse {
  Organization data;
};

constexpr auto describe(json::Tag<OrganizationResponse>) {
  return json::record("OrganizationResponse", json::required("data", &OrganizationResponse::data));
}

}  // namespace vantrel::types::api
